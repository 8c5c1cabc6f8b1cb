// With the system's "reduce motion" setting on, the background video never plays: the
// poster and the art stay, and the element keeps no player.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ART, imageDifference, openPage, usePage } from "./harness.js";

usePage({ reducedMotion: true });

function video(page) {
  return page.evaluate(() => {
    const element = document.getElementById("stage-video");
    return {
      paused: element.paused,
      played: element.played.length,
      time: element.currentTime,
      // NETWORK_EMPTY: no resource chosen, nothing loading, no player.
      network: element.networkState,
      poster: element.getAttribute("poster"),
    };
  });
}

test("reduced motion keeps the poster, seen and active or not, and plays nothing", async () => {
  const view = await openPage({ video: true, attention: {} });
  // Long enough for the video to have loaded and started, had it been let.
  await view.page.waitForTimeout(1500);
  const still = { paused: true, played: 0, time: 0, network: 0, poster: "./assets/hero_poster.jpg" };
  assert.deepEqual(await video(view.page), still);

  for (const change of [{ focused: false }, { hidden: true }, { hidden: false, focused: true }]) {
    await view.attend(change);
    await view.page.waitForTimeout(300);
    assert.deepEqual(await video(view.page), still, JSON.stringify(change));
  }

  assert.deepEqual(await view.errors(), []);

  // What shows is what a page without its video shows: the poster.
  const shown = await view.page.screenshot();
  await view.close();
  const without = await openPage({ attention: {} });
  const difference = await imageDifference(without.page, shown, await without.page.screenshot(), ART);
  assert.ok(difference < 1, `the window differs by ${difference.toFixed(2)} from one without its video`);
  await without.close();
});
