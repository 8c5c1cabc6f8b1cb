// The login form: restoring the session at start-up, logging in and its failures.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { flush, installState, openPage, usePage } from "./harness.js";

usePage();

async function authView(view) {
  return view.page.evaluate(() => ({
    status: document.getElementById("auth-status-text").textContent,
    formHidden: document.getElementById("auth-box").hidden,
    username: document.getElementById("auth-username").value,
    password: document.getElementById("auth-password").value,
    buttonDisabled: document.getElementById("auth-login-btn").disabled,
  }));
}

async function loginCalls(view) {
  return (await view.calls()).filter((c) => c.cmd === "auth_login").map((c) => c.args);
}

describe("restoring the session at start-up", () => {
  const cases = [
    { reply: { ok: "alice" }, status: "alice 로그인됨", formHidden: true },
    { reply: { ok: null }, status: "게스트 모드", formHidden: false },
    { reply: { err: "auth: session slot poisoned" }, status: "게스트 모드", formHidden: false },
  ];
  for (const { reply, status, formHidden } of cases) {
    test(`auth_status ${JSON.stringify(reply)}`, async () => {
      const view = await openPage({ replies: { auth_status: reply } });
      const shown = await authView(view);
      assert.deepEqual([shown.status, shown.formHidden], [status, formHidden]);
      assert.equal(await view.page.locator("#error-card").isHidden(), true);
      await view.close();
    });
  }
});

describe("login", () => {
  const cases = [
    {
      name: "a user name of only spaces counts as empty",
      username: "   ",
      password: "secret",
      sent: null,
      status: "아이디와 비밀번호를 입력해주세요",
    },
    {
      name: "an empty password is refused before any request",
      username: "bob",
      password: "",
      sent: null,
      status: "아이디와 비밀번호를 입력해주세요",
    },
    {
      name: "the name is trimmed, a password of spaces is sent as typed, and the server's spelling wins",
      username: "  bob ",
      password: "  ",
      reply: { ok: "Bob" },
      sent: { username: "bob", password: "  " },
      status: "Bob 로그인됨",
      formHidden: true,
      passwordAfter: "",
    },
    {
      name: "invalid_credentials maps to the credential message and keeps the inputs",
      username: "bob",
      password: "wrong",
      reply: { err: "auth: invalid_credentials" },
      sent: { username: "bob", password: "wrong" },
      status: "아이디 또는 비밀번호가 올바르지 않습니다",
    },
    {
      name: "invalid_credentials anywhere in the text counts",
      username: "bob",
      password: "wrong",
      reply: { err: 'auth: login refused (401): {"error":"invalid_credentials"}' },
      sent: { username: "bob", password: "wrong" },
      status: "아이디 또는 비밀번호가 올바르지 않습니다",
    },
    {
      name: "any other failure is shown after 로그인 실패",
      username: "bob",
      password: "pw",
      reply: { err: "http: status 502 from auth server" },
      sent: { username: "bob", password: "pw" },
      status: "로그인 실패: http: status 502 from auth server",
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const view = await openPage({ replies: { auth_login: c.reply ?? { ok: "unused" } } });
      await view.page.fill("#auth-username", c.username);
      await view.page.fill("#auth-password", c.password);
      await view.page.click("#auth-login-btn");
      await flush(view.page);

      assert.deepEqual(await loginCalls(view), c.sent ? [c.sent] : []);
      assert.deepEqual(await authView(view), {
        status: c.status,
        formHidden: c.formHidden ?? false,
        username: c.username,
        password: c.passwordAfter ?? c.password,
        buttonDisabled: false,
      });
      await view.close();
    });
  }

  test("Enter in either input logs in; the button is disabled while the request is out", async () => {
    const view = await openPage({ replies: { auth_login: { hold: true } } });
    await view.page.fill("#auth-username", "carol");
    await view.page.fill("#auth-password", "pw");
    await view.page.press("#auth-password", "Enter");

    let shown = await authView(view);
    assert.deepEqual([shown.status, shown.buttonDisabled], ["로그인 중…", true]);
    await view.settle("auth_login", { err: "auth: invalid_credentials" });
    await flush(view.page);
    assert.equal((await authView(view)).buttonDisabled, false);

    await view.reply("auth_login", { ok: "carol" });
    await view.page.press("#auth-username", "Enter");
    await flush(view.page);
    shown = await authView(view);
    assert.deepEqual([shown.status, shown.formHidden], ["carol 로그인됨", true]);
    assert.equal((await loginCalls(view)).length, 2);
    await view.close();
  });

  // WebKit's order for the Enter that commits the last Hangul syllable: compositionend
  // first, then a keydown Enter with isComposing already false but keyCode 229.
  for (const field of ["auth-username", "auth-password"]) {
    test(`the Enter that ends a composition in #${field} does not log in; a plain Enter does`, async () => {
      const view = await openPage();
      await view.page.fill("#auth-username", "kim");
      await view.page.fill("#auth-password", "pw");
      await view.page.evaluate((id) => {
        const input = document.getElementById(id);
        input.focus();
        input.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
        input.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "김" }));
        const enter = { key: "Enter", code: "Enter", keyCode: 229, which: 229, isComposing: false };
        input.dispatchEvent(new KeyboardEvent("keydown", { ...enter, bubbles: true, cancelable: true }));
        input.dispatchEvent(new KeyboardEvent("keyup", { ...enter, keyCode: 13, which: 13, bubbles: true }));
      }, field);
      await flush(view.page);
      assert.deepEqual(await loginCalls(view), []);

      await view.page.press(`#${field}`, "Enter");
      await flush(view.page);
      assert.deepEqual(await loginCalls(view), [{ username: "kim", password: "pw" }]);
      await view.close();
    });
  }

  test("a login while a launch is outstanding is ignored without a message", async () => {
    const view = await openPage({
      replies: { read_install_state: { ok: installState() }, launch_game: { hold: true } },
    });
    await view.page.click("#primary-btn");
    await view.page.fill("#auth-username", "dave");
    await view.page.fill("#auth-password", "pw");
    await view.page.click("#auth-login-btn");
    await flush(view.page);
    assert.deepEqual(await loginCalls(view), []);
    assert.equal((await authView(view)).status, "게스트 모드");

    await view.settle("launch_game", { ok: null });
    await flush(view.page);
    await view.page.click("#auth-login-btn");
    await flush(view.page);
    assert.deepEqual(await loginCalls(view), [{ username: "dave", password: "pw" }]);
    await view.close();
  });
});
