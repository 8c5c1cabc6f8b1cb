// The page-world transport of the WKWebView backend. Calls go to the native message
// handler "tavonShell", which takes messages only from the top frame of the app's own
// origin; batches of replies and events come back through __tavonDeliver, which only the
// shell calls. Both are fixed before the page's own scripts run, so nothing the page does
// later can redirect them.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.tavonShell;
  let receive = () => {};
  Object.defineProperty(window, "__tavonDeliver", {
    value: (messages) => receive(messages),
    enumerable: false,
    writable: false,
    configurable: false,
  });
  return Object.freeze({
    send(text) {
      handler.postMessage(text);
    },
    onMessage(deliver) {
      receive = deliver;
    },
  });
})()
