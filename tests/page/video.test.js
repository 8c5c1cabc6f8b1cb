// The background video plays only while the page is seen and its window active, and comes
// back from a pause with the frame it left: no black, no poster in between.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { ART, imageDifference, openPage, usePage } from "./harness.js";

usePage();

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

function videoState(page) {
  return page.evaluate(() => {
    const { paused, currentTime, readyState, networkState } = document.getElementById("stage-video");
    return { paused, currentTime, readyState, networkState };
  });
}

// Resolves once the video plays past `seconds`; rejects when it has not moved for
// `stillFor` ms.
async function playedPast(page, seconds, stillFor = 60_000) {
  let last = -1;
  let movedAt = Date.now();
  for (;;) {
    const state = await videoState(page);
    if (!state.paused && state.currentTime > seconds) return;
    if (state.currentTime !== last) [last, movedAt] = [state.currentTime, Date.now()];
    if (Date.now() - movedAt > stillFor) {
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

// Opens the page and waits for the video to play past `seconds`. With `inactive`, the
// window starts inactive: the video must stay on its poster, which is shot (and returned)
// before the window turns active. WebKitGTK's player now and then stops for good a frame
// after it started, with the whole file loaded, before the page has done anything (as it
// did before the page paused anything): such a start is tried again, so that these tests
// pin what the page does rather than that.
async function openPlaying(seconds, { inactive = false } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    const view = await openPage({ video: true, attention: { focused: !inactive } });
    let poster = null;
    if (inactive) {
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
      poster = await shot(view.page);
      await view.attend({ focused: true });
    }
    try {
      await playedPast(view.page, seconds, 10_000);
      return { view, poster };
    } catch (error) {
      await view.close();
      if (attempt === 3) throw error;
      console.log(`# the video stalled at its start (${error.message}); opening the page again`);
    }
  }
}

describe("background video", () => {
  const cases = [
    { name: "the page hidden", away: { hidden: true }, back: { hidden: false } },
    { name: "the window inactive", away: { focused: false }, back: { focused: true } },
    { name: "the page hidden and the window inactive", away: { hidden: true, focused: false }, back: { hidden: false, focused: true } },
  ];
  for (const { name, away, back } of cases) {
    test(`pauses with ${name}, and goes on from the same frame when seen and active again`, async () => {
      const { view } = await openPlaying(0.5);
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
  // screenshots take. The poster is shot first, while the window starts inactive; the
  // video then plays far enough into the loop for its frame to differ well from the first.
  async function assertNoFlash(view, before, after, poster, when) {
    const moved = await imageDifference(view.page, before, after, ART);
    const fromPoster = await imageDifference(view.page, before, poster, ART);
    assert.ok(
      moved < fromPoster / 2,
      `${when} the art changed by ${moved.toFixed(2)}; the poster is ${fromPoster.toFixed(2)} from the paused frame`,
    );
  }

  test("a window that starts inactive shows the poster; resuming shows the paused frame", async () => {
    const { view, poster } = await openPlaying(3, { inactive: true });
    await view.attend({ focused: false });
    const before = await shot(view.page);
    await view.attend({ focused: true });
    await view.page.waitForFunction(() => !document.getElementById("stage-video").paused, {
      what: "the video to play again",
    });
    await assertNoFlash(view, before, await shot(view.page), poster, "on resuming");
    await view.close();
  });
});
