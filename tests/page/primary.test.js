// The primary action: refresh, the decision, install, play and the error card around them.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { installState, manifest, openPage, primary, settled, usePage } from "./harness.js";

usePage();

// The decision's cases, shared with launcher-cli, are in rules.json (rules.test.js); these
// rows add the whole record the page shows, the ring's build line included.
describe("decision after a refresh", () => {
  const rows = [
    {
      name: "nothing installed offers Install",
      install: null,
      want: ["Tavon를 처음 설치합니다", "Install", false, "install", "0%", "BUILD #42", "INSTALL READY"],
    },
    {
      name: "a manifest without a build id shows BUILD —",
      manifest: manifest({ buildId: undefined }),
      install: null,
      want: ["Tavon를 처음 설치합니다", "Install", false, "install", "0%", "BUILD —", "INSTALL READY"],
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const view = await openPage({
        manifest: row.manifest ?? manifest(),
        replies: {
          current_platform_cmd: { ok: row.platform ?? "mac" },
          read_install_state: { ok: row.install },
        },
      });
      const [tagline, label, disabled, action, pct, numbers, phase] = row.want;
      assert.deepEqual(await primary(view.page), { tagline, label, disabled, action, pct, numbers, phase });
      assert.equal(await view.page.locator("#error-card").isHidden(), true);
      await view.close();
    });
  }
});

describe("refresh failures", () => {
  const rows = [
    { name: "a non-2xx manifest", manifest: { status: 404 }, message: "manifest HTTP 404" },
    {
      name: "a failing read_install_state",
      replies: { read_install_state: { err: "io: permission denied" } },
      message: "io: permission denied",
    },
  ];
  for (const row of rows) {
    test(`${row.name} shows the error card and offers a retry`, async () => {
      const view = await openPage({ manifest: row.manifest, replies: row.replies });
      assert.equal(await view.text("error-message"), `manifest를 가져오지 못했어요: ${row.message}`);
      assert.equal(await view.page.locator("#error-card").isVisible(), true);
      assert.deepEqual(await primary(view.page), {
        tagline: "manifest 확인 중…",
        label: "재시도",
        disabled: false,
        action: "retry",
        pct: "0%",
        numbers: "BUILD —",
        phase: "ERROR",
      });
      await view.close();
    });
  }

  test("a body that is not JSON is reported with the engine's parse error", async () => {
    const view = await openPage({ manifest: { status: 200, body: "{not json" } });
    const message = await view.text("error-message");
    assert.match(message, /^manifest를 가져오지 못했어요: \S/);
    assert.doesNotMatch(message, /undefined|\[object/);
    await view.close();
  });

  test("a failed refresh keeps the last manifest; a retry fetches again and recovers", async () => {
    const view = await openPage({ replies: { read_install_state: { ok: installState() } } });
    assert.equal((await primary(view.page)).label, "Play");

    view.manifestServer.response = { status: 503 };
    await view.page.click("#menu-options");
    await view.page.click("#refresh-btn-top");
    await settled(view.page);
    assert.equal(await view.text("error-message"), "manifest를 가져오지 못했어요: manifest HTTP 503");
    // The kept manifest still names the build on the ring.
    assert.equal((await primary(view.page)).numbers, "BUILD #42");

    view.manifestServer.response = manifest({ buildId: 43, latestVersion: "0.4.3" });
    await view.page.click("#primary-btn");
    await settled(view.page);
    assert.equal(view.manifestServer.requests, 3);
    assert.equal(await view.page.locator("#error-card").isHidden(), true);
    assert.deepEqual(await primary(view.page), {
      tagline: "업데이트 0.4.2 → 0.4.3",
      label: "Update",
      disabled: false,
      action: "install",
      pct: "0%",
      numbers: "BUILD #43",
      phase: "UPDATE READY",
    });

    // The error card's own retry runs a refresh as well.
    view.manifestServer.response = { status: 500 };
    await view.page.click("#menu-options");
    await view.page.click("#refresh-btn-top");
    await settled(view.page);
    view.manifestServer.response = manifest();
    await view.page.click("#retry-btn");
    await settled(view.page);
    assert.equal((await primary(view.page)).label, "Play");
    assert.equal(await view.page.locator("#error-card").isHidden(), true);
    await view.close();
  });
});

describe("install", () => {
  test("sends the fetched manifest, follows progress and ends on Play", async () => {
    const fetched = manifest({ extraKey: { kept: [1, 2] } });
    const view = await openPage({ manifest: fetched, replies: { download_and_install: { hold: true } } });
    await view.page.click("#primary-btn");

    const call = (await view.calls()).find((c) => c.cmd === "download_and_install");
    assert.deepEqual(call.args, { manifest: fetched, manifestUrl: view.manifestUrl });
    assert.equal(await view.text("primary-label"), "준비 중");
    assert.equal(await view.page.locator("#primary-btn").isDisabled(), true);

    for (const event of [
      { phase: "download", bytes: 0, total: 2_000_000, message: null },
      { phase: "download", bytes: 2_000_000, total: 2_000_000, message: null },
      { phase: "verify", bytes: 0, total: 1, message: "sha256 검증" },
      { phase: "verify", bytes: 1, total: 1, message: "sha256 OK" },
      { phase: "extract", bytes: 0, total: 1, message: "압축 해제 중" },
      { phase: "extract", bytes: 1, total: 1, message: "압축 해제 완료" },
      { phase: "done", bytes: 1, total: 1, message: "설치 완료" },
    ]) {
      await view.emit(event);
    }
    assert.equal(await view.text("primary-label"), "READY");
    assert.equal(await view.text("progress-numbers"), "설치 완료");

    await view.settle("download_and_install", { ok: installState() });
    await view.page.waitForFunction(() => document.getElementById("primary-label").textContent === "Play");
    assert.deepEqual(await primary(view.page), {
      tagline: "최신 상태",
      label: "Play",
      disabled: false,
      action: "play",
      pct: "100%",
      numbers: "BUILD #42",
      phase: "PLAY READY",
    });
    // Only progress events move the fill, so it stays full under the Play label.
    assert.equal(await view.page.locator("#progress-fill").evaluate((el) => el.style.width), "100%");
    await view.close();
  });

  const failures = [
    {
      error: "integrity: expected sha256 ab12, got cd34",
      shown: "다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.\nintegrity: expected sha256 ab12, got cd34",
    },
    { error: "http: status 503 for https://cdn.tavon.test/mac.zip", shown: "다운로드 실패: http: status 503 for https://cdn.tavon.test/mac.zip" },
    { error: "install: ditto exited with status 1", shown: "install: ditto exited with status 1" },
    { error: "manifest: no build for platform mac", shown: "manifest: no build for platform mac" },
  ];
  for (const { error, shown } of failures) {
    test(`failure "${error.split(":")[0]}:" is shown as its install error text`, async () => {
      const view = await openPage({ replies: { download_and_install: { err: error } } });
      await view.page.click("#primary-btn");
      await view.page.waitForFunction(() => document.getElementById("primary-label").textContent === "재시도");
      assert.equal(await view.text("error-message"), shown);
      assert.deepEqual(await primary(view.page), {
        tagline: "Tavon를 처음 설치합니다",
        label: "재시도",
        disabled: false,
        action: "install",
        pct: "0%",
        numbers: "BUILD #42",
        phase: "ERROR",
      });
      await view.close();
    });
  }

  test("the retry after a failed install reinstalls from the stored manifest without a fetch", async () => {
    const view = await openPage({ replies: { download_and_install: { err: "http: connection reset" } } });
    await view.page.click("#primary-btn");
    await view.page.waitForFunction(() => document.getElementById("primary-label").textContent === "재시도");

    await view.reply("download_and_install", { ok: installState() });
    await view.page.click("#primary-btn");
    await view.page.waitForFunction(() => document.getElementById("primary-label").textContent === "Play");
    assert.equal(view.manifestServer.requests, 1);
    assert.deepEqual(
      (await view.commands()).filter((c) => c === "download_and_install" || c === "read_install_state"),
      ["read_install_state", "download_and_install", "download_and_install"],
    );
    // Starting the install again took the old failure off the screen.
    assert.equal(await view.page.locator("#error-card").isHidden(), true);
    await view.close();
  });

  test("a refresh during an install re-decides, but the button stays inert until the install ends", async () => {
    const view = await openPage({ replies: { download_and_install: { hold: true } } });
    await view.page.click("#primary-btn");
    await view.page.click("#menu-options");
    await view.page.click("#refresh-btn-top");
    await settled(view.page);
    assert.equal(await view.text("primary-label"), "Install");

    await view.page.click("#primary-btn");
    await view.emit({ phase: "download", bytes: 10, total: 100, message: null });
    assert.equal(await view.text("primary-label"), "DOWNLOADING");
    assert.equal((await view.commands()).filter((c) => c === "download_and_install").length, 1);

    await view.settle("download_and_install", { ok: installState() });
    await view.page.waitForFunction(() => document.getElementById("primary-label").textContent === "Play");
    await view.close();
  });
});

// The cases of each refusal are in rules.json (rules.test.js); these follow a refusal
// through the page: what it asks, what it keeps, and a refusal that comes only at the click.
describe("a refused manifest", () => {
  const REFUSED = "manifest 검증에 실패해 설치·업데이트를 할 수 없어요.";
  const refused = (refusal) => ({ ok: { accepted: false, refusal, sequence: null, expiresAt: null } });

  test("is asked about as fetched, and nothing of it is kept: no link opens", async () => {
    const fetched = manifest({ buildId: 43, patchNotesUrl: "https://elsewhere.test/notes", sequence: 7 });
    const view = await openPage({
      manifest: fetched,
      replies: { verify_manifest: refused("integrity: the manifest is not signed") },
    });
    const ask = (await view.calls()).filter((c) => c.cmd === "verify_manifest");
    assert.deepEqual(ask, [{ cmd: "verify_manifest", args: { manifest: fetched } }]);
    await view.page.click("#menu-options");
    await view.page.click("[data-link=patchNotes]");
    await view.page.click("#menu-options");
    await view.page.click("#copy-info-btn");
    await view.page.waitForFunction(() => document.getElementById("status-tagline").textContent.includes("복사"));
    assert.deepEqual((await view.calls()).filter((c) => c.openUrl), []);
    assert.match(await view.clipboard(), /^Project: Tavon\nChannel: —\nLatest: — \(Build —\)\n/);
    await view.close();
  });

  test("a verdict that cannot be had offers nothing to install either", async () => {
    const view = await openPage({ replies: { verify_manifest: { err: "io: Permission denied (os error 13)" } } });
    assert.equal(await view.text("error-message"), `${REFUSED}\nio: Permission denied (os error 13)`);
    assert.deepEqual([(await primary(view.page)).label, (await primary(view.page)).action], ["재시도", "retry"]);
    await view.close();
  });

  // Accepted at the refresh, refused at the click: it expired meanwhile, or another launcher
  // took a newer release. Installing it again would be refused again.
  for (const { name, install, want } of [
    { name: "with a build installed, Play replaces Update", install: installState({ installedBuildId: 41 }), want: ["Play", "play", "BUILD #41"] },
    { name: "with nothing installed, the retry fetches again", install: null, want: ["재시도", "retry", "BUILD —"] },
  ]) {
    test(`refused only at the click: ${name}`, async () => {
      const refusal = "integrity: the manifest expired at 2026-01-01T00:00:00Z";
      const view = await openPage({
        replies: { read_install_state: { ok: install }, download_and_install: { err: refusal } },
      });
      await view.page.click("#primary-btn");
      await view.page.waitForSelector("#error-card:not([hidden])");
      assert.equal(await view.text("error-message"), `${REFUSED}\n${refusal}`);
      const shown = await primary(view.page);
      assert.deepEqual([shown.label, shown.action, shown.numbers], want);

      if (install === null) {
        await view.page.click("#primary-btn");
        await settled(view.page);
        assert.equal(view.manifestServer.requests, 2);
        assert.equal((await primary(view.page)).label, "Install");
      }
      await view.close();
    });
  }
});

describe("play", () => {
  test("launches, then offers Play again with an empty build line", async () => {
    const view = await openPage({
      replies: { read_install_state: { ok: installState() }, launch_game: { hold: true } },
    });
    await view.page.click("#primary-btn");
    assert.equal(await view.text("primary-label"), "실행 중");
    assert.equal(await view.page.locator("#primary-btn").isDisabled(), true);

    await view.settle("launch_game", { ok: null });
    await view.page.waitForFunction(() => !document.getElementById("primary-btn").disabled);
    const shown = await primary(view.page);
    assert.deepEqual([shown.label, shown.action, shown.numbers], ["Play", "play", ""]);
    assert.equal(await view.page.locator("#error-card").isHidden(), true);
    await view.close();
  });

  test("a failed launch shows 실행 실패 and returns to Play", async () => {
    const view = await openPage({
      replies: {
        read_install_state: { ok: installState() },
        launch_game: { err: "launch: game exited early (code 1): missing libfoo" },
      },
    });
    await view.page.click("#primary-btn");
    await view.page.waitForSelector("#error-card:not([hidden])");
    assert.equal(await view.text("error-message"), "실행 실패: launch: game exited early (code 1): missing libfoo");
    const shown = await primary(view.page);
    assert.deepEqual([shown.label, shown.disabled, shown.action], ["Play", false, "play"]);
    await view.close();
  });
});
