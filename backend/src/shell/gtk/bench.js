// Start-up marks for the window benchmark (benchmark builds only, and only when asked).
(() => {
  "use strict";
  const mark = (name) => window.webkit.messageHandlers.tavonBench.postMessage(name);
  // The first bridge round trips, as the page sees them.
  let calls = 0;
  let deliveries = 0;
  document.addEventListener("tavon-shell:call", () => ++calls <= 4 && mark(`page-call-${calls}`));
  document.addEventListener(
    "tavon-shell:deliver",
    () => ++deliveries <= 4 && mark(`page-delivery-${deliveries}`),
  );
  document.addEventListener("DOMContentLoaded", () => {
    mark("dom-content-loaded");
    // The frame after the next one has begun: the first has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() => mark("first-paint")));
    const label = document.getElementById("primary-label");
    const button = document.getElementById("primary-btn");
    if (label && button) {
      const undecided = new Set(["대기 중", "확인 중"]);
      // "확인 중": the bridge has answered the platform query and the subscription, and
      // the manifest fetch and the install state query are out.
      let checking = false;
      const check = () => {
        if (!checking && label.textContent === "확인 중") {
          checking = true;
          mark("refresh-started");
        }
        if (undecided.has(label.textContent)) return false;
        mark("primary-decided");
        return true;
      };
      if (!check()) {
        const observer = new MutationObserver(() => check() && observer.disconnect());
        observer.observe(label, { childList: true, characterData: true, subtree: true });
      }
    }
    const video = document.querySelector("video");
    video?.addEventListener("playing", () => mark("video-playing"), { once: true });
    // What the page learns of its window, and what the video does about it (idle_bench.sh).
    const attention = () =>
      mark(`attention:${document.visibilityState}:${document.hasFocus() ? "focused" : "unfocused"}`);
    document.addEventListener("visibilitychange", attention);
    window.addEventListener("focus", attention);
    window.addEventListener("blur", attention);
    attention();
    for (const type of ["playing", "pause", "emptied"]) {
      video?.addEventListener(type, () => mark(`video:${type}:${video.currentTime.toFixed(2)}`));
    }
  });
})();
