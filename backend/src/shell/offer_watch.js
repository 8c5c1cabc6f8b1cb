// Tells the shell, once, that the page has decided its first offer: the primary button has
// left "대기 중" and "확인 중" for what the launcher offers (or Retry). The launcher's own
// update waits for this, so that it never delays start-up, and a new launcher counts as
// working from then on.
(() => {
  "use strict";
  const undecided = new Set(["대기 중", "확인 중"]);
  const tell = () => window.webkit.messageHandlers.tavonOffer.postMessage("decided");
  document.addEventListener("DOMContentLoaded", () => {
    const label = document.getElementById("primary-label");
    if (!label) return;
    const decided = () => !undecided.has(label.textContent);
    if (decided()) {
      tell();
      return;
    }
    const observer = new MutationObserver(() => {
      if (!decided()) return;
      observer.disconnect();
      tell();
    });
    observer.observe(label, { childList: true, characterData: true, subtree: true });
  });
})();
