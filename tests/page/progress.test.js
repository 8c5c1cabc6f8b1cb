// Rendering of "install-progress" events on the ring, the fill and the button.
import { before, after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage, usePage } from "./harness.js";

usePage();

const RING_C = 263.89;

describe("renderProgress", () => {
  let view;
  before(async () => {
    view = await openPage();
  });
  after(() => view.close());

  async function render(event) {
    await view.emit(event);
    return view.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        fill: $("progress-fill").style.width,
        offset: parseFloat($("progress-ring-stroke").style.strokeDashoffset),
        pct: $("progress-pct").textContent,
        label: $("primary-label").textContent,
        phase: $("progress-phase").textContent,
        numbers: $("progress-numbers").textContent,
      };
    });
  }

  // Events arrive whatever the page is doing; here the page rests on Install.
  const cases = [
    // [event, fill width (as the browser reads "100.0%" back: "100%"), ratio, pct, label, numbers]
    [{ phase: "download", bytes: 0, total: 0, message: null }, "0%", 0, "0%", "DOWNLOADING", "—"],
    [{ phase: "download", bytes: 512, total: 0, message: "크기 미상" }, "0%", 0, "0%", "DOWNLOADING", "크기 미상"],
    [{ phase: "download", bytes: 125, total: 1000, message: null }, "12.5%", 0.125, "13%", "DOWNLOADING", "125 B / 1 KB"],
    [{ phase: "download", bytes: 2500, total: 1000, message: null }, "100%", 1, "100%", "DOWNLOADING", "3 KB / 1 KB"],
    [{ phase: "download", bytes: 999, total: 1000, message: null }, "99.9%", 0.999, "100%", "DOWNLOADING", "999 B / 1 KB"],
    [{ phase: "download", bytes: 999_999, total: 1_500_000, message: null }, "66.7%", 0.666666, "67%", "DOWNLOADING", "1000 KB / 1.5 MB"],
    [{ phase: "download", bytes: 1_000_000_000, total: 1_000_000_000, message: null }, "100%", 1, "100%", "DOWNLOADING", "1.00 GB / 1.00 GB"],
    [{ phase: "download", bytes: 4_321_000_000, total: 9_999_999_999, message: null }, "43.2%", 0.4321, "43%", "DOWNLOADING", "4.32 GB / 10.00 GB"],
    [{ phase: "verify", bytes: 0, total: 1, message: "sha256 검증" }, "0%", 0, "0%", "VERIFYING", "sha256 검증"],
    [{ phase: "verify", bytes: 1, total: 1, message: "sha256 OK" }, "100%", 1, "100%", "VERIFYING", "sha256 OK"],
    [{ phase: "extract", bytes: 0, total: 1, message: "압축 해제 중" }, "0%", 0, "0%", "EXTRACTING", "압축 해제 중"],
    [{ phase: "extract", bytes: 1, total: 1, message: "압축 해제 완료" }, "100%", 1, "100%", "EXTRACTING", "압축 해제 완료"],
    [{ phase: "done", bytes: 1, total: 1, message: "설치 완료" }, "100%", 1, "100%", "READY", "설치 완료"],
    [{ phase: "cleanup", bytes: 0, total: 1, message: "" }, "0%", 0, "0%", "CLEANUP", "—"],
    [{ bytes: 1, total: 2, message: null }, "50%", 0.5, "50%", "", "—"],
  ];

  for (const [event, fill, ratio, pct, label, numbers] of cases) {
    test(`${JSON.stringify(event)}`, async () => {
      const shown = await render(event);
      assert.equal(shown.fill, fill);
      assert.ok(Math.abs(shown.offset - RING_C * (1 - ratio)) < 0.01, `offset ${shown.offset}`);
      assert.deepEqual(
        { pct: shown.pct, label: shown.label, phase: shown.phase, numbers: shown.numbers },
        { pct, label, phase: label, numbers },
      );
    });
  }
});
