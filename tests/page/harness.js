// Shared fixture for the page tests: serves src/ the way the packer would, drives Debian's
// chromium through playwright-core, and stands in for the shell's bridge.
import { after, before } from "node:test";
import { createServer } from "node:http";
import { existsSync, mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const HERE = dirname(fileURLToPath(import.meta.url));
const SRC = resolve(HERE, "../../src");
export const OUT_DIR = join(HERE, "out");

export const CHROMIUM = process.env.TAVON_CHROMIUM ?? "/usr/bin/chromium";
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

function serveSource() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(SRC, path === "/" ? "index.html" : path);
    if (!file.startsWith(SRC)) {
      res.writeHead(403).end();
      return;
    }
    try {
      let body = await readFile(file);
      if (path === "/main.js") {
        body = body.toString("utf8").replaceAll("@TAVON_MANIFEST_URL@", MANIFEST_URL);
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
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

const DEFAULT_REPLIES = {
  current_platform_cmd: { ok: "mac" },
  auth_status: { ok: null },
  read_install_state: { ok: null },
};

let browser;
let server;
let baseUrl;

// Registers the browser and the file server around the calling test file.
export function usePage() {
  before(async () => {
    if (!existsSync(CHROMIUM)) {
      throw new Error(
        `The page tests need Chromium at ${CHROMIUM} (Debian: apt-get install -y chromium), ` +
          "or TAVON_CHROMIUM pointing at another build.",
      );
    }
    server = await serveSource();
    baseUrl = `http://127.0.0.1:${server.address().port}/`;
    // playwright-core gives every launch a fresh, temporary profile of its own.
    browser = await chromium.launch({
      executablePath: CHROMIUM,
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
    });
  });
  after(async () => {
    await browser?.close();
    await new Promise((ok) => (server ? server.close(ok) : ok()));
  });
}

// Opens the page with a fake shell and a scripted manifest server.
//   replies:  command name -> reply (see fakeShell); merged over the defaults
//   manifest: the JSON the manifest address answers, or {status} for a failure
//   viewport, hold (true: load without waiting for start-up to settle)
export async function openPage({
  replies = {},
  manifest: served = manifest(),
  viewport = { width: 1280, height: 720 },
  initScript,
  wait = true,
} = {}) {
  const context = await browser.newContext({ viewport });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(baseUrl).origin });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(err));

  const manifestServer = { response: served, requests: 0 };
  await page.route(MANIFEST_URL, (route) => {
    manifestServer.requests += 1;
    const response = manifestServer.response;
    const headers = { "access-control-allow-origin": "*", "content-type": "application/json" };
    if (response?.status) route.fulfill({ status: response.status, headers, body: response.body ?? "" });
    else route.fulfill({ status: 200, headers, body: JSON.stringify(response) });
  });
  await page.addInitScript(fakeShell, { ...DEFAULT_REPLIES, ...replies });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(baseUrl);
  if (wait) await settled(page);

  const view = {
    page,
    context,
    errors,
    manifestServer,
    text: (id) => page.locator(`#${id}`).textContent(),
    calls: () => page.evaluate(() => window.__fake.calls),
    commands: async () => (await view.calls()).filter((c) => c.cmd).map((c) => c.cmd),
    reply: (cmd, reply) => page.evaluate(([c, r]) => (window.__fake.replies[c] = r), [cmd, reply]),
    settle: (cmd, reply) => page.evaluate(([c, r]) => window.__fake.settle(c, r), [cmd, reply]),
    emit: (payload) => page.evaluate((p) => window.__fake.emit("install-progress", p), payload),
    close: () => context.close(),
  };
  return view;
}

// Start-up and refresh are done once the button has left "대기 중"/"확인 중".
export async function settled(page) {
  await page.waitForFunction(() => {
    const label = document.getElementById("primary-label").textContent;
    return label !== "대기 중" && label !== "확인 중";
  });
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

export function ensureOutDir() {
  mkdirSync(OUT_DIR, { recursive: true });
  return OUT_DIR;
}
