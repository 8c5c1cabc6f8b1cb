// The options popover and its items, the error card's buttons and the window buttons.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { flush, installState, manifest, openPage, usePage } from "./harness.js";

usePage();

const panelOpen = (view) => view.page.locator("#options-panel").isVisible();

describe("options popover", () => {
  test("the gear toggles it; clicks inside on a divider or the padding keep it open", async () => {
    const view = await openPage();
    await view.page.click("#menu-options");
    assert.equal(await panelOpen(view), true);

    await view.page.locator(".options-divider").first().click({ force: true });
    await view.page.locator("#options-panel").click({ position: { x: 2, y: 2 } });
    assert.equal(await panelOpen(view), true);

    await view.page.click("#menu-options");
    assert.equal(await panelOpen(view), false);
    await view.close();
  });

  test("a click anywhere outside closes it", async () => {
    const view = await openPage();
    for (const target of [{ x: 640, y: 400 }, { x: 640, y: 10 }]) {
      await view.page.click("#menu-options");
      assert.equal(await panelOpen(view), true);
      await view.page.mouse.click(target.x, target.y);
      assert.equal(await panelOpen(view), false, `click at ${target.x},${target.y}`);
    }
    await view.close();
  });

  const items = [
    { id: "open-install-btn", command: "open_install_folder" },
    { id: "open-logs-btn", command: "open_logs" },
  ];
  for (const { id, command } of items) {
    test(`#${id} calls ${command}, closes the popover and shows a failure unchanged`, async () => {
      const view = await openPage({ replies: { [command]: { err: "io: no such folder: /x" } } });
      await view.page.click("#menu-options");
      await view.page.click(`#${id}`);
      await flush(view.page);
      assert.equal(await panelOpen(view), false);
      assert.ok((await view.commands()).includes(command));
      assert.equal(await view.text("error-message"), "io: no such folder: /x");
      await view.close();
    });
  }
});

describe("external links", () => {
  const links = [
    ["patchNotes", "https://tavon.test/notes"],
    ["knownIssues", "https://tavon.test/issues"],
    ["feedback", "https://tavon.test/feedback"],
  ];
  test("each link opens its manifest URL through the shell and closes the popover", async () => {
    const view = await openPage();
    for (const [key] of links) {
      await view.page.click("#menu-options");
      await view.page.click(`[data-link="${key}"]`);
      assert.equal(await panelOpen(view), false);
    }
    const opened = (await view.calls()).filter((c) => c.openUrl).map((c) => c.openUrl);
    assert.deepEqual(opened, links.map(([, url]) => url));
    assert.equal(await view.page.evaluate(() => location.hash), "");
    await view.close();
  });

  const nothing = [
    { name: "before any manifest was fetched", manifest: { status: 404 } },
    { name: "when the field is empty", manifest: manifest({ patchNotesUrl: "" }) },
    { name: "when the field is missing", manifest: manifest({ patchNotesUrl: undefined }) },
  ];
  for (const row of nothing) {
    test(`nothing opens ${row.name}`, async () => {
      const view = await openPage({ manifest: row.manifest });
      await view.page.click("#menu-options");
      await view.page.click('[data-link="patchNotes"]');
      await flush(view.page);
      assert.equal(await panelOpen(view), false);
      assert.deepEqual((await view.calls()).filter((c) => c.openUrl), []);
      assert.equal(await view.page.evaluate(() => location.hash), "");
      await view.close();
    });
  }

  test("a refused URL shows the shell's error text", async () => {
    const view = await openPage({
      manifest: manifest({ feedbackUrl: "file:///etc/passwd" }),
      replies: { openUrl: { err: "opener: URL scheme not allowed: file" } },
    });
    await view.page.click("#menu-options");
    await view.page.click('[data-link="feedback"]');
    await view.page.waitForSelector("#error-card:not([hidden])");
    assert.equal(await view.text("error-message"), "opener: URL scheme not allowed: file");
    await view.close();
  });
});

describe("build information", () => {
  const NOW = "2025-03-04T05:06:07.089Z";

  async function copy(view) {
    await view.page.click("#menu-options");
    await view.page.click("#copy-info-btn");
    await view.page.waitForFunction(
      () => document.getElementById("status-tagline").textContent === "Build Info를 복사했어요",
    );
    return view.clipboard();
  }

  const cases = [
    {
      name: "before any manifest",
      manifest: { status: 404 },
      install: null,
      lines: [
        "Project: Tavon",
        "Channel: —",
        "Latest: — (Build —)",
        "Installed: 미설치",
        "Platform: mac",
        "Server: —",
        `When: ${NOW}`,
      ],
    },
    {
      name: "with a manifest and an install",
      manifest: manifest(),
      install: installState({ installedVersion: "0.4.1", installedBuildId: 41 }),
      lines: [
        "Project: Morvek",
        "Channel: dev",
        "Latest: 0.4.2 (Build 42)",
        "Installed: 0.4.1 (Build 41)",
        "Platform: mac",
        "Server: Dev (game.tavon.test:7777)",
        `When: ${NOW}`,
      ],
    },
    {
      name: "with a sparse manifest and an install record without a version",
      manifest: { client: { mac: {} }, buildId: 7 },
      install: { installedBuildId: 6 },
      lines: [
        "Project: Tavon",
        "Channel: —",
        "Latest: — (Build 7)",
        "Installed: 미설치 (Build 6)",
        "Platform: mac",
        "Server: —",
        `When: ${NOW}`,
      ],
    },
  ];
  for (const c of cases) {
    test(`copies seven lines ${c.name}`, async () => {
      const view = await openPage({ manifest: c.manifest, replies: { read_install_state: { ok: c.install } } });
      await view.clock({ now: Date.parse(NOW), timers: false });
      assert.equal(await copy(view), c.lines.join("\n"));
      await view.close();
    });
  }

  test("the tagline flash restores the text it replaced after 2000 ms", async () => {
    const view = await openPage();
    await view.clock({ now: Date.parse(NOW) + 1000, timers: true });
    await copy(view);
    // Whatever replaced the tagline meanwhile, the saved text comes back.
    await view.page.evaluate(() => (document.getElementById("status-tagline").textContent = "other"));
    await view.runFor(1999);
    assert.equal(await view.text("status-tagline"), "other");
    await view.runFor(1);
    assert.equal(await view.text("status-tagline"), "Tavon를 처음 설치합니다");
    await view.close();
  });

  test("a clipboard failure shows its message in the error card", async () => {
    const view = await openPage({
      initScript: () => {
        navigator.clipboard.writeText = () =>
          Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
      },
    });
    await view.page.click("#menu-options");
    await view.page.click("#copy-info-btn");
    await view.page.waitForSelector("#error-card:not([hidden])");
    assert.equal(await view.text("error-message"), "클립보드 복사 실패: Write permission denied.");
    assert.equal(await view.text("status-tagline"), "Tavon를 처음 설치합니다");
    await view.close();
  });
});

describe("error card buttons", () => {
  test("로그 열기 calls open_logs; its failure replaces the message", async () => {
    const view = await openPage({
      manifest: { status: 500 },
      replies: { open_logs: { err: "io: log folder missing" } },
    });
    await view.page.click("#open-logs-btn-err");
    await view.page.waitForFunction(
      () => document.getElementById("error-message").textContent === "io: log folder missing",
    );
    assert.ok((await view.commands()).includes("open_logs"));
    assert.equal(await view.page.locator("#error-card").isVisible(), true);
    await view.close();
  });
});

describe("window buttons", () => {
  test("minimise and close act on the current window", async () => {
    const view = await openPage();
    await view.page.click("#win-minimize");
    await view.page.click("#win-close");
    const ops = (await view.calls()).filter((c) => c.window).map((c) => c.window);
    assert.deepEqual(ops, ["minimize", "close"]);
    await view.close();
  });
});
