// Shared fixture for the page tests: serves src/ the way the packer would, stands in for the
// shell's bridge and the release server, and opens the page in the engine the run is for
// (engines.js). Scripts that must run before main.js and the manifest address are both served
// by the fixture's own file server, so the two engines see the same page.
import { after, before } from "node:test";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ENGINE, launch } from "./engines.js";

export { ENGINE };

const HERE = dirname(fileURLToPath(import.meta.url));
const SRC = resolve(HERE, "../../src");
export const OUT_DIR = join(HERE, "out");

// The address an install record remembers; the page's own manifest address is view.manifestUrl.
export const MANIFEST_URL = "https://releases.tavon.test/manifest/morvek-dev.json";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".mp4": "video/mp4",
  ".ttf": "font/ttf",
};

// A manifest with every field the page reads; tests override what they need.
export function manifest(overrides = {}) {
  return {
    project: "Morvek",
    channel: "dev",
    buildId: 42,
    latestVersion: "0.4.2",
    client: { mac: { downloadUrl: "https://cdn.tavon.test/mac.zip" }, win64: null },
    server: { name: "Dev", host: "game.tavon.test", port: 7777 },
    patchNotesUrl: "https://tavon.test/notes",
    knownIssuesUrl: "https://tavon.test/issues",
    feedbackUrl: "https://tavon.test/feedback",
    ...overrides,
  };
}

export function installState(overrides = {}) {
  return {
    installedVersion: "0.4.2",
    installedBuildId: 42,
    installPath: "/Users/p/Library/Application Support/com.tavon.launcher/versions/0.4.2",
    installedAt: "2025-01-01T00:00:00Z",
    manifestUrl: MANIFEST_URL,
    ...overrides,
  };
}

// Each opened page gets its own folder, /p/N/, with the state of its manifest server, its
// scripts to run before main.js and the assets it must not get.
const sessions = new Map();

function respond(res, status, type, body) {
  res.writeHead(status, { "content-type": type, "cache-control": "no-store" });
  res.end(body);
}

function serveSource() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    const [, id, rest] = url.pathname.match(/^\/p\/(\d+)(\/.*)$/) ?? [];
    const session = sessions.get(id);
    if (!session) return respond(res, 404, "text/plain", "");
    const path = normalize(decodeURIComponent(rest));
    if (path === "/manifest/morvek-dev.json") {
      session.manifestServer.requests += 1;
      const response = session.manifestServer.response;
      if (response?.status) return respond(res, response.status, "application/json", response.body ?? "");
      return respond(res, 200, "application/json", JSON.stringify(response));
    }
    if (path === "/before-main.js") return respond(res, 200, TYPES[".js"], session.initScript);
    if (session.block.some((pattern) => pattern.test(path))) return respond(res, 404, "text/plain", "");
    const file = join(SRC, path === "/" ? "index.html" : path);
    if (!file.startsWith(SRC)) return respond(res, 403, "text/plain", "");
    try {
      let body = await readFile(file);
      if (session.rewrite[path]) body = session.rewrite[path](body.toString("utf8"));
      if (path === "/main.js") {
        body = `${body}`.replaceAll("@TAVON_MANIFEST_URL@", session.manifestUrl);
      } else if (path === "/") {
        body = `${body}`.replace("<head>", '<head><script src="./before-main.js"></script>');
      }
      respond(res, 200, TYPES[extname(file)] ?? "application/octet-stream", body);
    } catch {
      respond(res, 404, "text/plain", "");
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Runs in the page before main.js: keeps what the page throws and does not catch.
function recordErrors() {
  window.__errors = [];
  window.addEventListener("error", (event) => window.__errors.push(String(event.error ?? event.message)));
  window.addEventListener("unhandledrejection", (event) => window.__errors.push(String(event.reason)));
}

// Runs in the page before main.js, in WebKit: its clipboard cannot be read back without a
// person confirming a paste, so the text the page wrote is kept once the write succeeded.
function keepClipboard() {
  const write = navigator.clipboard.writeText.bind(navigator.clipboard);
  navigator.clipboard.writeText = (text) => write(text).then(() => (window.__clipboard = text));
}

// Runs in the page: a clock the test moves. Date reads `now`; with timers, setTimeout waits
// for clock.runFor instead of real time.
function installClock({ now, timers }) {
  let current = now;
  const RealDate = Date;
  window.Date = class extends RealDate {
    constructor(...args) {
      if (args.length) super(...args);
      else super(current);
    }
    static now() {
      return current;
    }
  };
  if (!timers) return;
  const queue = [];
  let nextId = 1;
  window.setTimeout = (fn, delay = 0, ...args) => {
    queue.push({ id: nextId, at: current + Math.max(0, delay), run: () => fn(...args) });
    return nextId++;
  };
  window.clearTimeout = (id) => {
    const at = queue.findIndex((timer) => timer.id === id);
    if (at >= 0) queue.splice(at, 1);
  };
  window.__clock = {
    runFor(ms) {
      const end = current + ms;
      for (;;) {
        queue.sort((a, b) => a.at - b.at || a.id - b.id);
        if (!queue.length || queue[0].at > end) break;
        const timer = queue.shift();
        current = timer.at;
        timer.run();
      }
      current = end;
    },
  };
}

// Runs in the page before main.js. Every bridge call is recorded in __fake.calls; command
// replies come from __fake.replies ({ok: value} or {err: value}; {hold: true} keeps the call
// open until the test settles it with __fake.settle).
function fakeShell(replies) {
  const fake = {
    replies,
    calls: [],
    listeners: {},
    held: {},
    answer(name) {
      const reply = fake.replies[name] ?? { ok: null };
      if (reply.hold) {
        return new Promise((resolve, reject) => {
          (fake.held[name] ??= []).push({ resolve, reject });
        });
      }
      return "err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok);
    },
    settle(name, reply) {
      const call = fake.held[name].shift();
      if ("err" in reply) call.reject(reply.err);
      else call.resolve(reply.ok);
    },
    emit(event, payload) {
      for (const handler of fake.listeners[event] ?? []) handler(payload);
    },
  };
  window.__fake = fake;
  window.__shell = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return fake.answer(cmd);
    },
    listen(event, handler) {
      fake.calls.push({ listen: event });
      (fake.listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
    currentWindow() {
      return {
        minimize: () => (fake.calls.push({ window: "minimize" }), Promise.resolve()),
        close: () => (fake.calls.push({ window: "close" }), Promise.resolve()),
      };
    },
    openUrl(url) {
      fake.calls.push({ openUrl: url });
      return fake.answer("openUrl");
    },
  };
}

// Runs in the page before main.js: whether the page is seen and its window active, as the
// test sets them with view.attend({hidden, focused}). The engines under test cannot minimise
// or deactivate their windows, so the page's visibility and focus are stood in for here, and
// changes arrive as the engines send them: visibilitychange on the document, focus and
// blur on the window.
function fakeAttention(initial) {
  const now = { hidden: false, focused: true, ...initial };
  Object.defineProperty(Document.prototype, "hidden", { get: () => now.hidden, configurable: true });
  Object.defineProperty(Document.prototype, "visibilityState", {
    get: () => (now.hidden ? "hidden" : "visible"),
    configurable: true,
  });
  Document.prototype.hasFocus = () => now.focused;
  window.__attention = {
    set({ hidden = now.hidden, focused = now.focused }) {
      const changed = { hidden: hidden !== now.hidden, focused: focused !== now.focused };
      Object.assign(now, { hidden, focused });
      if (changed.focused && !focused) window.dispatchEvent(new FocusEvent("blur"));
      if (changed.hidden) document.dispatchEvent(new Event("visibilitychange"));
      if (changed.focused && focused) window.dispatchEvent(new FocusEvent("focus"));
    },
  };
}

const DEFAULT_REPLIES = {
  current_platform_cmd: { ok: "mac" },
  auth_status: { ok: null },
  read_install_state: { ok: null },
  // A launcher without release keys accepts every manifest.
  verify_manifest: { ok: { accepted: true, refusal: null, sequence: null, expiresAt: null } },
};

let engine;
let server;
let origin;
let nextSession = 1;

// Registers the browser and the file server around the calling test file.
//   reducedMotion: true starts the engine with the system's "reduce motion" setting on
export function usePage({ reducedMotion = false } = {}) {
  before(async () => {
    server = await serveSource();
    origin = `http://127.0.0.1:${server.address().port}`;
    engine = await launch({ reducedMotion });
  });
  after(async () => {
    await engine?.close();
    await new Promise((ok) => (server ? server.close(ok) : ok()));
  });
}

const asScript = async (script) =>
  typeof script === "function" ? `(${script})();` : await readFile(script.path, "utf8");

// Opens the page with a fake shell and a scripted manifest server.
//   replies:  command name -> reply (see fakeShell); merged over the defaults
//   manifest: the JSON the manifest address answers, or {status, body} for a failure
//   initScript: runs in the page after the fake shell is installed (a function or {path})
//   block:    patterns of asset paths the page does not get
//   rewrite:  asset path -> function of its text, for what an older engine would read
//   wait: false returns as soon as the document loaded, before start-up settled
//   video: true lets the background video load (screenshots)
//   attention: {hidden, focused} stands in for the page's visibility and window focus from
//              the start (see fakeAttention); view.attend changes them
export async function openPage({
  replies = {},
  manifest: served = manifest(),
  viewport = { width: 1280, height: 720 },
  initScript,
  block = [],
  rewrite = {},
  wait = true,
  video = false,
  attention,
} = {}) {
  const id = String(nextSession++);
  const base = `${origin}/p/${id}/`;
  const session = {
    manifestServer: { response: served, requests: 0 },
    manifestUrl: `${base}manifest/morvek-dev.json`,
    // Decoding the background video costs every page a core; only screenshots need it. The
    // page must stay usable without it anyway.
    block: video ? block : [...block, /^\/assets\/hero\.mp4$/],
    rewrite,
    initScript: [
      `(${fakeShell})(${JSON.stringify({ ...DEFAULT_REPLIES, ...replies })});`,
      `(${recordErrors})();`,
      ENGINE === "webkit" ? `(${keepClipboard})();` : "",
      attention ? `(${fakeAttention})(${JSON.stringify(attention)});` : "",
      initScript ? await asScript(initScript) : "",
    ].join("\n"),
  };
  sessions.set(id, session);
  const page = await engine.newPage({ viewport, origin });
  await page.goto(base);
  if (wait) await settled(page);

  const view = {
    page,
    manifestServer: session.manifestServer,
    manifestUrl: session.manifestUrl,
    errors: () => page.evaluate(() => window.__errors),
    text: (id) => page.locator(`#${id}`).textContent(),
    calls: () => page.evaluate(() => window.__fake.calls),
    commands: async () => (await view.calls()).filter((c) => c.cmd).map((c) => c.cmd),
    reply: (cmd, reply) => page.evaluate(([c, r]) => (window.__fake.replies[c] = r), [cmd, reply]),
    settle: (cmd, reply) => page.evaluate(([c, r]) => window.__fake.settle(c, r), [cmd, reply]),
    emit: (payload) => page.evaluate((p) => window.__fake.emit("install-progress", p), payload),
    clipboard: () =>
      page.evaluate(ENGINE === "webkit" ? () => window.__clipboard : () => navigator.clipboard.readText()),
    clock: (options) => page.evaluate(installClock, options),
    runFor: (ms) => page.evaluate((m) => window.__clock.runFor(m), ms),
    attend: (change) => page.evaluate((c) => window.__attention.set(c), change),
    reload: async () => {
      await page.goto(base);
      await settled(page);
    },
    close: async () => {
      sessions.delete(id);
      await page.close();
    },
  };
  return view;
}

// Start-up and refresh are done once the button has left "대기 중"/"확인 중".
export async function settled(page) {
  await page.waitForFunction(
    () => {
      const label = document.getElementById("primary-label")?.textContent;
      return label !== undefined && label !== "대기 중" && label !== "확인 중";
    },
    { what: "the primary button to leave 대기 중/확인 중 (start-up or refresh to settle)" },
  );
}

// Lets pending promise callbacks and a render pass run.
export function flush(page) {
  return page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
}

// What the primary button and ring show, in one comparable record.
export async function primary(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      tagline: $("status-tagline").textContent,
      label: $("primary-label").textContent,
      disabled: $("primary-btn").disabled,
      action: $("primary-btn").dataset.action,
      pct: $("progress-pct").textContent,
      numbers: $("progress-numbers").textContent,
      phase: $("progress-phase").textContent,
    };
  });
}

// tests/page/out/ENGINE/, for a person to look at.
export function ensureOutDir() {
  const dir = join(OUT_DIR, ENGINE);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The art's side of a 1280 x 720 window, clear of the brand, the panels and the buttons.
export const ART = { x: 700, y: 120, width: 540, height: 520 };

// Mean difference (0 to 255 per channel) of two PNG screenshots over a rectangle of both,
// measured in the page with a canvas.
export function imageDifference(page, a, b, { x, y, width, height }) {
  return page.evaluate(
    async ([one, two, rect]) => {
      const pixels = async (base64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = Object.assign(document.createElement("canvas"), { width: rect.width, height: rect.height });
        const context = canvas.getContext("2d");
        context.drawImage(image, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
        return context.getImageData(0, 0, rect.width, rect.height).data;
      };
      const [p, q] = [await pixels(one), await pixels(two)];
      let sum = 0;
      for (let i = 0; i < p.length; i += 4) {
        sum += Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]);
      }
      return sum / ((p.length / 4) * 3);
    },
    [a.toString("base64"), b.toString("base64"), { x, y, width, height }],
  );
}
