// The page's decision, sizes and phase labels against the cases in rules.json, which the
// backend's tests hold launcher-cli to as well.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { openPage, settled, primary, usePage } from "./harness.js";

usePage();

const RULES = JSON.parse(readFileSync(new URL("./rules.json", import.meta.url), "utf8"));

// An expected text that differs between the page and the terminal names each side's own.
const ours = (expected) => (typeof expected === "object" && expected !== null ? expected.page : expected);

const fill = (template, values) => template.replace(/\{(\w+)\}/g, (_, key) => values[key]);

// What the button and the ring show for each offer; the tagline comes from rules.json.
const BUTTON = {
  unsupported: { label: "미지원", disabled: true, action: "", pct: "0%", phase: "UNSUPPORTED" },
  install: { label: "Install", disabled: false, action: "install", pct: "0%", phase: "INSTALL READY" },
  update: { label: "Update", disabled: false, action: "install", pct: "0%", phase: "UPDATE READY" },
  play: { label: "Play", disabled: false, action: "play", pct: "100%", phase: "PLAY READY" },
  "refused-play": { label: "Play", disabled: false, action: "play", pct: "100%", phase: "PLAY READY" },
  "refused-retry": { label: "재시도", disabled: false, action: "retry", pct: "0%", phase: "ERROR" },
};

const refresh = async (view) => {
  await view.page.click("#menu-options");
  await view.page.click("#refresh-btn-top");
  await settled(view.page);
};

const platforms = [...new Set(RULES.offer.cases.map((c) => c.platform ?? RULES.offer.platform))];

for (const platform of platforms) {
  describe(`offer on ${platform}`, () => {
    let view;
    before(async () => {
      view = await openPage({ replies: { current_platform_cmd: { ok: platform } } });
    });
    after(() => view.close());

    for (const c of RULES.offer.cases.filter((c) => (c.platform ?? RULES.offer.platform) === platform)) {
      test(c.name, async () => {
        view.manifestServer.response = c.manifest;
        await view.reply("read_install_state", { ok: c.install });
        await refresh(view);
        const { numbers, ...shown } = await primary(view.page);
        const tagline = fill(RULES.offer.texts.page[c.offer], { platform, from: ours(c.from), to: ours(c.to) });
        assert.deepEqual(shown, { tagline, ...BUTTON[c.offer] });
        assert.equal(await view.page.locator("#error-card").isHidden(), true);
      });
    }
  });
}

// Each refusal with each case, before any click: the refusal in the error card, no Install
// or Update, and the ring naming the build that Play runs.
describe("offer for a refused manifest", () => {
  let view;
  before(async () => {
    view = await openPage();
  });
  after(() => view.close());

  for (const refusal of RULES.offer.refused.refusals) {
    for (const c of RULES.offer.refused.cases) {
      test(`${refusal} / ${c.name}`, async () => {
        view.manifestServer.response = c.manifest;
        await view.reply("read_install_state", { ok: c.install });
        await view.reply("verify_manifest", { ok: { accepted: false, refusal, sequence: null, expiresAt: null } });
        await refresh(view);
        const buildId = c.install?.installedBuildId;
        assert.deepEqual(await primary(view.page), {
          tagline: RULES.offer.texts.page[c.offer],
          ...BUTTON[c.offer],
          numbers: buildId == null ? "BUILD —" : `BUILD #${buildId}`,
        });
        assert.equal(await view.page.locator("#error-card").isVisible(), true);
        assert.equal(await view.text("error-message"), `manifest 검증에 실패해 설치·업데이트를 할 수 없어요.\n${refusal}`);
      });
    }
  }
});

describe("progress texts", () => {
  let view;
  before(async () => {
    view = await openPage();
  });
  after(() => view.close());

  // A download of one byte in all shows "{size} / 1 B" beside the ring.
  for (const { name, bytes, text } of RULES.size) {
    test(name ?? `${bytes} bytes read ${JSON.stringify(text)}`, async () => {
      await view.emit({ phase: "download", bytes, total: 1, message: null });
      assert.equal(await view.text("progress-numbers"), `${ours(text)} / 1 B`);
    });
  }

  for (const { name, phase, label } of RULES.phase) {
    test(name ?? `phase ${JSON.stringify(phase)} is labelled ${JSON.stringify(label)}`, async () => {
      await view.emit({ phase, bytes: 0, total: 1, message: "m" });
      assert.deepEqual(
        [await view.text("primary-label"), await view.text("progress-phase")],
        [ours(label), ours(label)],
      );
    });
  }
});
