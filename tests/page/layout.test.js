// The document before the controller runs, the style rules that carry behaviour, and a
// screenshot of the whole window for a person to look at (tests/page/out/, not committed).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { ensureOutDir, installState, manifest, openPage, primary, usePage } from "./harness.js";

usePage();

describe("before start-up", () => {
  test("the markup shows the waiting texts while the platform query is out", async () => {
    const view = await openPage({ replies: { current_platform_cmd: { hold: true } }, wait: false });
    await view.page.waitForFunction(() => window.__fake.calls.length > 0);
    assert.deepEqual(await primary(view.page), {
      tagline: "manifest 확인 중…",
      label: "대기 중",
      disabled: true,
      action: undefined,
      pct: "0%",
      numbers: "BUILD —",
      phase: "CHECKING",
    });
    assert.equal(await view.text("auth-status-text"), "게스트 모드");
    await view.close();
  });

  test("a failed platform query stops start-up: nothing is wired or fetched", async () => {
    const view = await openPage({
      replies: { current_platform_cmd: { err: "io: unknown platform" } },
      wait: false,
    });
    await view.page.waitForFunction(() => window.__fake.calls.length > 0);
    await view.page.waitForTimeout(200);
    await view.page.click("#menu-options");
    assert.equal(await view.page.locator("#options-panel").isHidden(), true);
    assert.deepEqual(await view.calls(), [{ cmd: "current_platform_cmd", args: {} }]);
    assert.equal(view.manifestServer.requests, 0);
    assert.equal((await primary(view.page)).label, "대기 중");
    await view.close();
  });
});

describe("style rules the page relies on", () => {
  test("hidden wins over the display of the popover, the error card and the login form", async () => {
    const view = await openPage({ replies: { auth_status: { ok: "alice" } } });
    const displays = await view.page.evaluate(() =>
      ["options-panel", "error-card", "auth-box"].map((id) => getComputedStyle(document.getElementById(id)).display),
    );
    assert.deepEqual(displays, ["none", "none", "none"]);
    await view.close();
  });

  test("the top-right buttons sit above the drag strip; the strip spans the top edge", async () => {
    const view = await openPage();
    const hits = await view.page.evaluate(() =>
      ["menu-options", "win-minimize", "win-close"].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest("button")?.id;
      }),
    );
    assert.deepEqual(hits, ["menu-options", "win-minimize", "win-close"]);
    const strip = await view.page.evaluate(() => {
      const hit = document.elementFromPoint(640, 14);
      return { marked: hit.hasAttribute("data-shell-drag-region"), width: hit.getBoundingClientRect().width };
    });
    assert.deepEqual(strip, { marked: true, width: 1280 });
    await view.close();
  });

  test("upper case changes Latin letters only", async () => {
    const view = await openPage();
    const shown = await view.page.evaluate(() =>
      ["primary-label", "status-tagline", "refresh-btn-top", "auth-login-btn"].map(
        (id) => document.getElementById(id).innerText,
      ),
    );
    assert.deepEqual(shown, ["INSTALL", "TAVON를 처음 설치합니다", "새로고침", "로그인"]);
    await view.close();
  });

  test("a disabled primary button shows no hover colour and does not move when pressed", async () => {
    const view = await openPage({ manifest: manifest({ client: {} }) });
    assert.equal((await primary(view.page)).label, "미지원");
    const button = view.page.locator("#primary-btn");
    const box = await button.boundingBox();
    await view.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await view.page.mouse.down();
    const look = await button.evaluate((el) => {
      const style = getComputedStyle(el);
      return { background: style.backgroundColor, transform: style.transform, cursor: style.cursor };
    });
    await view.page.mouse.up();
    assert.deepEqual(look, { background: "rgb(26, 26, 26)", transform: "none", cursor: "not-allowed" });
    await view.close();
  });

  test("an error message with a line feed takes two lines in the card", async () => {
    const view = await openPage({ replies: { download_and_install: { err: "integrity: expected sha256 ab12, got cd34" } } });
    await view.page.click("#primary-btn");
    await view.page.waitForSelector("#error-card:not([hidden])");
    // Compares the characters either side of the line feed, so the check holds whatever
    // font renders the Korean sentence and however long its line is. WebKit gives the
    // character after a break a second, empty box at the end of the line before; the last
    // box is the character's own.
    const breaks = await view.page.locator("#error-message").evaluate((el) => {
      const text = el.firstChild;
      const at = text.data.indexOf("\n");
      const top = (from) => {
        const range = document.createRange();
        range.setStart(text, from);
        range.setEnd(text, from + 1);
        const boxes = range.getClientRects();
        return boxes[boxes.length - 1].top;
      };
      return top(at + 1) > top(at - 1);
    });
    assert.equal(breaks, true);
    await view.close();
  });

  // Safari before 15.4 does not know "anywhere" and drops the declaration.
  const stylesheets = [
    { name: "", rewrite: {}, wrap: "anywhere" },
    {
      name: " where overflow-wrap: anywhere is unknown",
      rewrite: { "/styles.css": (css) => css.replace(/^\s*overflow-wrap: anywhere;$/gm, "") },
      wrap: "break-word",
    },
  ];
  for (const { name, rewrite, wrap } of stylesheets) {
    test(`a long unbroken word wraps inside the card${name}`, async () => {
      const digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
      const error = `integrity: expected sha256 ${digest}, got ${digest.replace(/./g, "0")}`;
      const view = await openPage({ replies: { download_and_install: { err: error } }, rewrite });
      await view.page.click("#primary-btn");
      await view.page.waitForSelector("#error-card:not([hidden])");
      const fit = await view.page.evaluate(() => {
        const card = document.getElementById("error-card").getBoundingClientRect();
        const message = document.getElementById("error-message");
        const text = document.createRange();
        text.selectNodeContents(message);
        const right = Math.max(...[...text.getClientRects()].map((r) => r.right));
        const overflows = message.scrollWidth > message.clientWidth;
        return { right, cardRight: card.right, overflows, wrap: getComputedStyle(message).overflowWrap };
      });
      assert.equal(fit.wrap, wrap);
      assert.ok(fit.right <= fit.cardRight, `text ends at ${fit.right}, card at ${fit.cardRight}`);
      assert.equal(fit.overflows, false);
      await view.close();
    });
  }

  test("before its art arrives the page is the black the shell starts its window in", async () => {
    // The shells paint the window and the web view #000000 until the page's first frame,
    // so the page must show that same colour wherever its art has not arrived yet.
    const view = await openPage({ block: [/^\/assets\/hero(\.png|_poster\.jpg)$/] });
    const png = await view.page.screenshot();
    // The art's side of the window, clear of the brand, the panels and the buttons.
    const brightest = await view.page.evaluate(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = Object.assign(document.createElement("canvas"), { width: 200, height: 300 });
      const context = canvas.getContext("2d");
      context.drawImage(image, 1000, 200, 200, 300, 0, 0, 200, 300);
      const { data } = context.getImageData(0, 0, 200, 300);
      let max = 0;
      for (let i = 0; i < data.length; i += 4) max = Math.max(max, data[i], data[i + 1], data[i + 2]);
      return max;
    }, png.toString("base64"));
    assert.equal(brightest, 0);
    await view.close();
  });

  test("the display font is the bundled Orbitron", async () => {
    const view = await openPage();
    const loaded = await view.page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`);
    });
    assert.deepEqual(loaded, ['Orbitron 400 900 loaded']);
    await view.close();
  });

  const sizes = [
    { viewport: { width: 1280, height: 720 }, mark: "28px", ring: 88, button: "240px" },
    { viewport: { width: 960, height: 720 }, mark: "24px", ring: 88, button: "200px" },
    { viewport: { width: 1280, height: 580 }, mark: "22px", ring: 76, button: "240px" },
    { viewport: { width: 880, height: 560 }, mark: "22px", ring: 76, button: "200px" },
  ];
  for (const { viewport, mark, ring, button } of sizes) {
    test(`sizes at ${viewport.width} x ${viewport.height}`, async () => {
      const view = await openPage({ viewport });
      const got = await view.page.evaluate(() => ({
        mark: getComputedStyle(document.querySelector(".brand-mark")).fontSize,
        ring: document.querySelector(".progress-ring svg").getBoundingClientRect().width,
        button: getComputedStyle(document.getElementById("primary-btn")).minWidth,
      }));
      assert.deepEqual(got, { mark, ring, button });
      await view.close();
    });
  }
});

describe("screenshots", () => {
  test("the window at 1280 x 720: idle, installing with the popover open, failed", async () => {
    const out = ensureOutDir();
    const view = await openPage({
      replies: {
        read_install_state: { ok: installState({ installedBuildId: 41, installedVersion: "0.4.1" }) },
        download_and_install: { hold: true },
      },
      video: true,
    });
    const shoot = async (name) => {
      await view.page.evaluate(() => document.fonts.ready);
      await view.page.waitForTimeout(300); // let the ring and fill transitions finish
      await view.page.screenshot({ path: join(out, name) });
    };
    await shoot("launcher-idle.png");

    await view.page.click("#primary-btn");
    await view.emit({ phase: "download", bytes: 734_000_000, total: 1_210_000_000, message: null });
    await view.page.click("#menu-options");
    await shoot("launcher-installing.png");

    await view.page.mouse.click(640, 400);
    await view.settle("download_and_install", { err: "integrity: expected sha256 9f2c…, got 04ab…" });
    await view.page.waitForSelector("#error-card:not([hidden])");
    await shoot("launcher-failed.png");
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });
});
