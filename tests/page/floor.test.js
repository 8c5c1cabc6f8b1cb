// The page on the oldest engine it supports, Safari 15.0's WebKit: the built-ins that came
// later are taken away before main.js runs, and the page must still do its work.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installState, openPage, primary, settled, usePage } from "./harness.js";

usePage();

// Runs in the page before main.js.
function withoutNewerBuiltIns() {
  // Safari 15.4 and later: the language's and the web platform's additions since 15.0.
  const later = [
    [Object, "hasOwn"],
    [Array.prototype, "at"],
    [String.prototype, "at"],
    [Array.prototype, "findLast"],
    [Array.prototype, "findLastIndex"],
    [Array.prototype, "toSorted"],
    [Array.prototype, "toReversed"],
    [Array.prototype, "toSpliced"],
    [Array.prototype, "with"],
    [Object, "groupBy"],
    [Map, "groupBy"],
    [Promise, "withResolvers"],
    [String.prototype, "isWellFormed"],
    [String.prototype, "toWellFormed"],
    [window, "structuredClone"],
    [window, "reportError"],
    [crypto, "randomUUID"],
    [AbortSignal, "timeout"],
    [AbortSignal, "any"],
    [Element.prototype, "checkVisibility"],
  ];
  for (const [owner, name] of later) delete owner[name];
}

test("without the built-ins newer than Safari 15.0 the page decides, follows progress and refreshes", async () => {
  const view = await openPage({
    initScript: withoutNewerBuiltIns,
    replies: { read_install_state: { ok: installState({ installedBuildId: 41, installedVersion: "0.4.1" }) } },
  });
  assert.equal(await view.page.evaluate(() => typeof Object.hasOwn), "undefined");
  assert.deepEqual(await primary(view.page), {
    tagline: "업데이트 0.4.1 → 0.4.2",
    label: "Update",
    disabled: false,
    action: "install",
    pct: "0%",
    numbers: "BUILD #42",
    phase: "UPDATE READY",
  });

  await view.emit({ phase: "verify", bytes: 1, total: 2, message: "sha256 검증" });
  assert.equal(await view.text("progress-phase"), "VERIFYING");

  await view.page.click("#menu-options");
  await view.page.click("#refresh-btn-top");
  await settled(view.page);
  assert.equal((await primary(view.page)).label, "Update");
  assert.equal(view.manifestServer.requests, 2);
  assert.deepEqual(await view.errors(), []);
  await view.close();
});
