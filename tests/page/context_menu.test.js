// The macOS shell's context-menu guard, run over the real page: the engine's menu is
// cancelled everywhere but in the sign-in fields, whatever the page's own scripts do.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openPage, usePage } from "./harness.js";

usePage();

const GUARD = resolve(dirname(fileURLToPath(import.meta.url)), "../../backend/src/shell/cocoa/context_menu.js");

test("the context menu opens only over text fields", async () => {
  const view = await openPage({ initScript: { path: GUARD }, replies: { auth_status: { ok: null } } });
  const opened = await view.page.evaluate(() => {
    // What the engine would do: open its menu unless the event was cancelled.
    const menuOpens = (element) =>
      element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 }));
    const field = document.createElement("div");
    field.contentEditable = "true";
    document.body.append(field);
    const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
    document.body.append(checkbox);
    // A page script that stops the event on its way cannot bring the menu back.
    document.getElementById("primary-btn").addEventListener("contextmenu", (e) => e.stopPropagation());
    return {
      art: menuOpens(document.body),
      primaryButton: menuOpens(document.getElementById("primary-btn")),
      buttonLabel: menuOpens(document.getElementById("primary-label")),
      checkbox: menuOpens(checkbox),
      username: menuOpens(document.getElementById("auth-username")),
      password: menuOpens(document.getElementById("auth-password")),
      editable: menuOpens(field),
    };
  });
  assert.deepEqual(opened, {
    art: false,
    primaryButton: false,
    buttonLabel: false,
    checkbox: false,
    username: true,
    password: true,
    editable: true,
  });
  await view.close();
});
