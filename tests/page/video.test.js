// The background video plays only while the page is seen and its window active, and comes
// back from a pause, or from a player let go after a long hidden spell, with the frame it
// left: no black, no poster in between.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { imageDifference, openPage, usePage } from "./harness.js";

usePage();

// The art's side of the window, clear of the brand, the panels and the buttons.
const ART = { x: 700, y: 120, width: 540, height: 520 };

function video(page) {
  return page.evaluate(() => {
    const element = document.getElementById("stage-video");
    return {
      paused: element.paused,
      time: element.currentTime,
      poster: element.getAttribute("poster"),
      sources: element.querySelectorAll("source").length,
    };
  });
}

// Resolves once the video plays past `seconds`.
async function playedPast(page, seconds) {
  const deadline = Date.now() + 60_000;
  const past = (s) => {
    const element = document.getElementById("stage-video");
    return !element.paused && element.currentTime > s;
  };
  while (!(await page.evaluate(past, seconds))) {
    if (Date.now() > deadline) {
      const state = await page.evaluate(() => {
        const { paused, currentTime, readyState, networkState } = document.getElementById("stage-video");
        return { paused, currentTime, readyState, networkState };
      });
      throw new Error(`the video did not play past ${seconds} s: ${JSON.stringify(state)}`);
    }
    await page.waitForTimeout(50);
  }
}

async function shot(page) {
  // Two frames, so what the page changed is on screen.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  return page.screenshot();
}

describe("background video", () => {
  const cases = [
    { name: "the page hidden", away: { hidden: true }, back: { hidden: false } },
    { name: "the window inactive", away: { focused: false }, back: { focused: true } },
    { name: "the page hidden and the window inactive", away: { hidden: true, focused: false }, back: { hidden: false, focused: true } },
  ];
  for (const { name, away, back } of cases) {
    test(`pauses with ${name}, and goes on from the same frame when seen and active again`, async () => {
      const view = await openPage({ video: true, attention: {} });
      await playedPast(view.page, 0.5);
      await view.attend(away);
      const paused = await video(view.page);
      assert.equal(paused.paused, true);
      await view.page.waitForTimeout(300);
      assert.equal((await video(view.page)).time, paused.time, "the video stands still while paused");

      await view.attend(back);
      await playedPast(view.page, paused.time);
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }

  // A flash on resuming would be black, or the poster (the video's first frame): each is
  // much further from the paused frame than the little the video moves in the time two
  // screenshots take. The poster is shot first, while the window starts inactive.
  async function posterThenPlaying(view) {
    await view.page.waitForFunction(() => document.getElementById("stage-video").readyState >= 3, {
      what: "the video to be able to play",
    });
    // Long enough for the autoplay attribute to have started the video, had it been let.
    await view.page.waitForTimeout(500);
    assert.deepEqual(await video(view.page), {
      paused: true,
      time: 0,
      poster: "./assets/hero_poster.jpg",
      sources: 1,
    });
    const poster = await shot(view.page);
    await view.attend({ focused: true });
    // Far enough into the loop for its frame to differ well from the first.
    await playedPast(view.page, 3);
    return poster;
  }

  async function assertNoFlash(view, before, after, poster, when) {
    const moved = await imageDifference(view.page, before, after, ART);
    const fromPoster = await imageDifference(view.page, before, poster, ART);
    assert.ok(
      moved < fromPoster / 2,
      `${when} the art changed by ${moved.toFixed(2)}; the poster is ${fromPoster.toFixed(2)} from the paused frame`,
    );
  }

  test("a window that starts inactive shows the poster; resuming shows the paused frame", async () => {
    const view = await openPage({ video: true, attention: { focused: false } });
    const poster = await posterThenPlaying(view);
    await view.attend({ focused: false });
    const before = await shot(view.page);
    await view.attend({ focused: true });
    await view.page.waitForFunction(() => !document.getElementById("stage-video").paused, {
      what: "the video to play again",
    });
    await assertNoFlash(view, before, await shot(view.page), poster, "on resuming");
    await view.close();
  });

  test("after a long hidden spell the player is let go, and comes back at the same frame", async () => {
    const view = await openPage({ video: true, attention: { focused: false } });
    const poster = await posterThenPlaying(view);
    await view.clock({ now: Date.now(), timers: true });
    await view.attend({ hidden: true });
    const paused = await video(view.page);
    const before = await shot(view.page);

    await view.runFor(10_000);
    await view.page.waitForFunction(() => !document.querySelector("#stage-video source"), {
      what: "the video's player to be let go",
    });
    const released = await video(view.page);
    assert.equal(released.sources, 0);
    assert.match(released.poster, /^blob:/);
    // The engines go on painting the page that the test only calls hidden: the captured
    // frame is on screen in the paused one's place.
    await assertNoFlash(view, before, await shot(view.page), poster, "with the player let go");

    await view.attend({ hidden: false });
    await playedPast(view.page, paused.time);
    await assertNoFlash(view, before, await shot(view.page), poster, "with the player back");
    assert.deepEqual(await video(view.page).then(({ poster, sources }) => ({ poster, sources })), {
      poster: "./assets/hero_poster.jpg",
      sources: 1,
    });
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });
});
