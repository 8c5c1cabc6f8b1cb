// The two engines the page tests run in, behind one small page API: Debian's chromium through
// playwright-core, and WebKitGTK's MiniBrowser through WebKitWebDriver (W3C WebDriver).
// Only what the tests use is here. Everything that WebDriver classic cannot do (init scripts,
// request interception) the harness does in its own file server, for both engines alike.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const ENGINE = process.env.TAVON_PAGE_ENGINE ?? "chromium";
export const CHROMIUM = process.env.TAVON_CHROMIUM ?? "/usr/bin/chromium";
// Debian keeps WebKitGTK's MiniBrowser in the architecture's library folder.
export const MINIBROWSER =
  process.env.TAVON_MINIBROWSER ??
  readdirSync("/usr/lib")
    .map((dir) => `/usr/lib/${dir}/webkit2gtk-4.1/MiniBrowser`)
    .find((path) => existsSync(path)) ??
  "/usr/lib/<arch>/webkit2gtk-4.1/MiniBrowser";

// Generous bounds: they only end a wait that is already a failure, and a busy machine with
// two cores can take a minute to start an engine.
const WAIT_MS = 60_000;
const START_ATTEMPTS = 3;
const START_MS = 120_000;

// reducedMotion: the system's "reduce motion" setting is on for every page of the engine.
export function launch({ reducedMotion = false } = {}) {
  return ENGINE === "webkit" ? launchWebKit({ reducedMotion }) : launchChromium({ reducedMotion });
}

// Polls `check` (run in the page) until it returns something truthy.
async function waitUntil(page, what, check, arg) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await page.evaluate(check, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${ENGINE}: gave up after ${WAIT_MS / 1000} s waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

// Page-side checks shared by both engines; what Playwright calls visible.
function elementState([selector, property]) {
  const element = document.querySelector(selector);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  const visible = rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== "hidden";
  return {
    visible,
    disabled: Boolean(element.disabled),
    text: element.textContent,
    box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
    value: property ? element[property] : undefined,
  };
}

// The part of a page both engines offer. Subclasses supply evaluate, the input primitives,
// navigation and screenshots.
class Page {
  waitForFunction(check, { what } = {}) {
    return waitUntil(this, what ?? `${check}`, check);
  }

  waitForSelector(selector) {
    return waitUntil(this, `${selector} to be visible`, (s) => document.querySelector(s) !== null &&
      document.querySelector(s).getClientRects().length > 0 &&
      getComputedStyle(document.querySelector(s)).visibility !== "hidden", selector);
  }

  waitForTimeout(ms) {
    return new Promise((ok) => setTimeout(ok, ms));
  }

  async state(selector) {
    const state = await this.evaluate(elementState, [selector]);
    if (!state) throw new Error(`${ENGINE}: no element matches ${selector}`);
    return state;
  }

  // What a click waits for: the element is there, visible and, for a control, enabled.
  actionable(selector) {
    return waitUntil(this, `${selector} to be visible and enabled`, (s) => {
      const element = document.querySelector(s);
      if (!element || element.disabled) return false;
      const rect = element.getBoundingClientRect();
      return rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== "hidden";
    }, selector);
  }

  locator(selector) {
    const page = this;
    const locator = {
      first: () => locator,
      textContent: async () => (await page.state(selector)).text,
      isVisible: async () => (await page.evaluate(elementState, [selector]))?.visible ?? false,
      isHidden: async () => !(await locator.isVisible()),
      isDisabled: async () => (await page.state(selector)).disabled,
      boundingBox: async () => (await page.state(selector)).box,
      evaluate: (fn, arg) =>
        page.evaluate(([s, source, a]) => (0, eval)(`(${source})`)(document.querySelector(s), a), [selector, `${fn}`, arg]),
      click: (options = {}) => page.click(selector, options),
    };
    return locator;
  }

  // A click at a point inside the element ({position} from its top-left corner), or at its
  // centre; force skips the wait for the element to be actionable.
  async click(selector, { force = false, position } = {}) {
    if (!force) await this.actionable(selector);
    await this.evaluate((s) => document.querySelector(s).scrollIntoView({ block: "nearest" }), selector);
    const box = (await this.state(selector)).box;
    const at = position ?? { x: box.width / 2, y: box.height / 2 };
    await this.mouse.click(box.x + at.x, box.y + at.y);
  }
}

// ---- Chromium ---------------------------------------------------------------------------

class ChromiumPage extends Page {
  constructor(page) {
    super();
    this.page = page;
    this.mouse = page.mouse;
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  async fill(selector, value) {
    await this.actionable(selector);
    await this.page.fill(selector, value);
  }

  async press(selector, key) {
    await this.actionable(selector);
    await this.page.press(selector, key);
  }

  goto(url) {
    return this.page.goto(url);
  }

  screenshot({ path } = {}) {
    return this.page.screenshot({ path });
  }

  async close() {
    await this.page.context().close();
  }
}

async function launchChromium({ reducedMotion }) {
  if (!existsSync(CHROMIUM)) {
    throw new Error(
      `The page tests need Chromium at ${CHROMIUM} (Debian: apt-get install -y chromium), ` +
        "or TAVON_CHROMIUM pointing at another build.",
    );
  }
  const { chromium } = await import("playwright-core");
  // playwright-core gives every launch a fresh, temporary profile of its own.
  const browser = await retry("Chromium to start", () =>
    chromium.launch({
      executablePath: CHROMIUM,
      timeout: START_MS,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    }),
  );
  return {
    async newPage({ viewport, origin }) {
      const context = await browser.newContext({
        viewport,
        reducedMotion: reducedMotion ? "reduce" : "no-preference",
      });
      context.setDefaultTimeout(WAIT_MS);
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
      return new ChromiumPage(await context.newPage());
    },
    close: () => browser.close(),
  };
}

// ---- WebKitGTK ----------------------------------------------------------------------------

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const KEYS = { Enter: "\uE007", Tab: "\uE004", Escape: "\uE00C" };

// WebDriver carries JSON, where undefined becomes null; the page marks it so that results
// compare the same as in the other engine.
const UNDEFINED = "\u0000undefined";

function revive(value) {
  if (value === UNDEFINED) return undefined;
  if (Array.isArray(value)) return value.map(revive);
  if (value && typeof value === "object") {
    for (const key of Object.keys(value)) value[key] = revive(value[key]);
  }
  return value;
}

// Runs in the page: calls the function given as source, waits for its promise and hands
// back a JSON-safe record.
const EVALUATE = `
  const [source, arg, marker, done] = arguments;
  const mark = (value) => {
    if (value === undefined) return marker;
    if (Array.isArray(value)) return value.map(mark);
    if (value && typeof value === "object" && value.constructor === Object) {
      const out = {};
      for (const key of Object.keys(value)) out[key] = mark(value[key]);
      return out;
    }
    return value;
  };
  Promise.resolve()
    .then(() => (0, eval)("(" + source + ")")(arg))
    .then((value) => done({ value: mark(value) }), (error) => done({ error: String(error && error.stack || error) }));
`;

class WebDriver {
  constructor(base) {
    this.base = base;
  }

  async call(method, path, body, timeoutMs = START_MS) {
    let response;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: { "content-type": "application/json; charset=utf-8" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (error) {
      throw new Error(`webkit: ${method} ${path} got no answer: ${error.message}`);
    }
    const { value } = await response.json();
    if (!response.ok) throw new Error(`webkit: ${method} ${path}: ${value?.error}: ${value?.message}`);
    return value;
  }
}

class WebKitPage extends Page {
  // `reopen` starts a new session in place of one the engine lost, and resolves with it.
  constructor(session, reopen) {
    super();
    this.session = session;
    this.reopen = reopen;
    const pointer = (actions) =>
      this.session.command("POST", "/actions", {
        actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
      });
    const move = (x, y) => ({ type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y), duration: 0 });
    this.mouse = {
      move: (x, y) => pointer([move(x, y)]),
      down: () => pointer([{ type: "pointerDown", button: 0 }]),
      up: () => pointer([{ type: "pointerUp", button: 0 }]),
      click: (x, y) => pointer([move(x, y), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]),
    };
  }

  async evaluate(fn, arg) {
    const args = [typeof fn === "function" ? `${fn}` : `() => (${fn})`, arg ?? null, UNDEFINED];
    const reply = await this.session.command("POST", "/execute/async", { script: EVALUATE, args });
    if (reply.error) throw new Error(`webkit: the page threw: ${reply.error}`);
    return revive(reply.value);
  }

  async element(selector) {
    const found = await this.session.command("POST", "/element", { using: "css selector", value: selector });
    return found[ELEMENT];
  }

  async fill(selector, value) {
    await this.actionable(selector);
    const id = await this.element(selector);
    await this.session.command("POST", `/element/${id}/clear`, {});
    if (value) await this.session.command("POST", `/element/${id}/value`, { text: value });
  }

  async press(selector, key) {
    await this.actionable(selector);
    const id = await this.element(selector);
    await this.session.command("POST", `/element/${id}/value`, { text: KEYS[key] ?? key });
  }

  async goto(url) {
    try {
      return await this.session.command("POST", "/url", { url });
    } catch (error) {
      // Now and then WebKitGTK's web process dies as it leaves a page that played video,
      // and the driver drops the session with it. A new session loads the page once more;
      // a page that itself brings the engine down does so again, and fails.
      if (!/invalid session id|unknown error/.test(error.message)) throw error;
      console.error(`# webkit: the session was lost loading ${url} (${error.message}); starting a new one`);
      this.session = await this.reopen();
      return this.session.command("POST", "/url", { url });
    }
  }

  // WebKitGTK's snapshot of the view can leave out a composited layer that the X display
  // shows (the options popover, with its backdrop filter): look at both before blaming the page.
  async screenshot({ path } = {}) {
    const png = Buffer.from(await this.session.command("GET", "/screenshot"), "base64");
    if (path) await writeFile(path, png);
    return png;
  }

  async close() {
    await this.session.command("DELETE", "/actions").catch(() => {});
    await this.goto("about:blank");
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.on("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

async function retry(what, attempt) {
  let last;
  for (let i = 1; i <= START_ATTEMPTS; i += 1) {
    try {
      return await attempt();
    } catch (error) {
      last = error;
      console.error(`# ${ENGINE}: attempt ${i} of ${START_ATTEMPTS} waiting for ${what} failed: ${error.message}`);
    }
  }
  throw new Error(`${ENGINE}: ${what} failed ${START_ATTEMPTS} times; last: ${last.message}`);
}

// WebKitGTK takes "reduce motion" from GTK's gtk-enable-animations setting, which GTK reads
// from XDG_CONFIG_HOME/gtk-3.0/settings.ini where no settings daemon runs (as under Xvfb).
function reducedMotionConfig() {
  const home = mkdtempSync(join(tmpdir(), "tavon-page-motion-"));
  mkdirSync(join(home, "gtk-3.0"));
  writeFileSync(join(home, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  return home;
}

async function launchWebKit({ reducedMotion }) {
  for (const [path, hint] of [
    [MINIBROWSER, "apt-get install -y libwebkit2gtk-4.1-0, or TAVON_MINIBROWSER"],
    ["/usr/bin/WebKitWebDriver", "apt-get install -y webkit2gtk-driver"],
  ]) {
    if (!existsSync(path)) throw new Error(`The WebKit page tests need ${path} (${hint}).`);
  }
  if (!process.env.DISPLAY) throw new Error("The WebKit page tests need an X display (npm run test:page starts Xvfb).");

  const port = await freePort();
  // A retry replaces a session whose creation the driver is still working on.
  const config = reducedMotion ? { XDG_CONFIG_HOME: reducedMotionConfig() } : {};
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--replace-on-new-session"], {
    env: { ...process.env, NO_AT_BRIDGE: "1", ...config },
    stdio: "ignore",
  });
  const exited = new Promise((ok) => driverProcess.once("exit", ok));
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  const openSession = () => retry("a MiniBrowser session from WebKitWebDriver", async () => {
    const deadline = Date.now() + START_MS;
    // The driver answers once it listens; until then the connection is refused.
    for (;;) {
      try {
        await driver.call("GET", "/status");
        break;
      } catch (error) {
        if (Date.now() > deadline || driverProcess.exitCode !== null) throw error;
        await new Promise((ok) => setTimeout(ok, 100));
      }
    }
    const created = await driver.call(
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } },
        },
      },
      START_MS,
    );
    const path = `/session/${created.sessionId}`;
    const opened = { path, command: (method, sub, body) => driver.call(method, path + sub, body) };
    await opened.command("POST", "/timeouts", { script: WAIT_MS, pageLoad: START_MS, implicit: 0 });
    return opened;
  });
  let session = await openSession();

  let chrome = null;
  let size = null;
  // Sizes the window so that the page's viewport is `viewport`.
  const fit = async (viewport) => {
    // The window's rectangle includes MiniBrowser's own frame; the viewport is inside it.
    if (!chrome) {
      await session.command("POST", "/window/rect", { width: 1280, height: 800 });
      const inner = await page.evaluate(() => [innerWidth, innerHeight]);
      chrome = { width: 1280 - inner[0], height: 800 - inner[1] };
    }
    await session.command("POST", "/window/rect", {
      width: viewport.width + chrome.width,
      height: viewport.height + chrome.height,
    });
    size = viewport;
  };
  const page = new WebKitPage(session, async () => {
    await driver.call("DELETE", session.path).catch(() => {});
    session = await openSession();
    page.session = session;
    if (size) await fit(size);
    return session;
  });
  return {
    async newPage({ viewport }) {
      if (size?.width !== viewport.width || size?.height !== viewport.height) await fit(viewport);
      return page;
    },
    async close() {
      await driver.call("DELETE", session.path).catch(() => {});
      driverProcess.kill();
      await exited;
      if (config.XDG_CONFIG_HOME) rmSync(config.XDG_CONFIG_HOME, { recursive: true, force: true });
    },
  };
}
