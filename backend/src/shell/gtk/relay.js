// The isolated-world end of the bridge on WebKitGTK. The native message handler exists
// only in this script world, which is injected only into the top frame of the app's own
// origin, so nothing else can post to it. The page-world bridge talks to this relay with
// DOM events carrying JSON text.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.tavonShell;
  document.addEventListener("tavon-shell:call", (event) => {
    if (typeof event.detail === "string") handler.postMessage(event.detail);
  });
  globalThis.__tavonRelay = Object.freeze({
    deliver(messages) {
      const detail = JSON.stringify(messages);
      document.dispatchEvent(new CustomEvent("tavon-shell:deliver", { detail }));
    },
  });

  // WebKitGTK's media player only reads blob:, data:, file: and http(s) addresses, not
  // the app's own scheme. Media of the app's origin is therefore fetched through the
  // scheme and handed to the player as a blob, before the player tries the original.
  const origin = location.origin + "/";
  const adopted = new WeakSet();

  // The fetch and the player's start-up would compete with the page's own first frame
  // and its first decisions; the poster shows until then, so the video waits for the
  // loaded page's first painted frame.
  const painted = new Promise((resolve) => {
    const afterFrame = () => requestAnimationFrame(() => setTimeout(resolve));
    if (document.readyState === "complete") afterFrame();
    else window.addEventListener("load", afterFrame, { once: true });
  });

  async function playFromBlob(media, url) {
    await painted;
    try {
      const response = await fetch(url);
      if (!response.ok) return;
      media.src = URL.createObjectURL(await response.blob());
      if (media.autoplay || !media.paused) media.play()?.catch(() => {});
    } catch {
      // The poster stays; a background video is decoration.
    }
  }

  function adopt(media) {
    if (adopted.has(media)) return;
    const own = (url) => typeof url === "string" && url.startsWith(origin);
    if (media.getAttribute("src") !== null) {
      if (!own(media.src)) return;
      adopted.add(media);
      const url = media.src;
      media.removeAttribute("src");
      playFromBlob(media, url);
      return;
    }
    const source = [...media.querySelectorAll("source[src]")].find((s) => own(s.src));
    if (!source) return;
    adopted.add(media);
    const url = source.src;
    source.removeAttribute("src");
    playFromBlob(media, url);
  }

  function scan(node) {
    if (!(node instanceof Element)) return;
    const media = node.closest("video, audio");
    if (media) adopt(media);
    for (const inner of node.querySelectorAll("video, audio")) adopt(inner);
  }

  new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(scan);
  }).observe(document, { childList: true, subtree: true });
})();
