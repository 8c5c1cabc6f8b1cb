// The page-world transport of the WebKitGTK backend: calls and deliveries travel as DOM
// events between the page's bridge and the isolated-world relay (relay.js).
({
  send(text) {
    document.dispatchEvent(new CustomEvent("tavon-shell:call", { detail: text }));
  },
  onMessage(handler) {
    document.addEventListener("tavon-shell:deliver", (event) => {
      if (typeof event.detail === "string") handler(JSON.parse(event.detail));
    });
  },
})
