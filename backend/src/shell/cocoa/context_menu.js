// WebKit's context menu on macOS offers a browser's items (Reload, Look Up, Inspect...),
// which a launcher has no use for. The menu is cancelled everywhere but in text fields,
// where the web view cuts it down to the editing items (web_view.mm). Injected before the
// page's own scripts, so a page script can only ever cancel more.
(() => {
  "use strict";
  const kTextInputs = new Set(["text", "password", "email", "search", "tel", "url", "number"]);
  const isTextField = (target) =>
    target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLInputElement && kTextInputs.has(target.type)) ||
    (target instanceof HTMLElement && target.isContentEditable);
  window.addEventListener(
    "contextmenu",
    (event) => {
      if (!isTextField(event.target)) event.preventDefault();
    },
    { capture: true },
  );
})();
