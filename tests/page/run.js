// The page's checks, as `npm run test:page` runs them: the lint at the oldest engine the page
// supports, then every page test in Chromium and again in WebKitGTK, which gets an X server
// of its own. Each engine's pass count is printed at the end.
//   node tests/page/run.js [--engine chromium|webkit] [test files...]
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { MINIBROWSER } from "./engines.js";

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, "../..");
const CI = process.env.CI === "true";

const args = process.argv.slice(2);
let engines = ["chromium", "webkit"];
const at = args.indexOf("--engine");
if (at >= 0) engines = [args.splice(at, 2)[1]];
const files = args.length
  ? args.map((file) => resolve(file))
  : readdirSync(HERE).filter((name) => name.endsWith(".test.js")).sort().map((name) => join(HERE, name));

// Runs a command with its output passed through; resolves with the exit code and the output.
function run(command, commandArgs, env = process.env) {
  return new Promise((ok) => {
    const child = spawn(command, commandArgs, { cwd: ROOT, env, stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk;
      process.stdout.write(chunk);
    });
    child.on("close", (code) => ok({ code, output }));
  });
}

const onPath = (tool) =>
  (process.env.PATH ?? "").split(":").some((dir) => dir && existsSync(join(dir, tool)));

// Starts Xvfb on a free display; resolves with the process and the display name.
function startDisplay() {
  return new Promise((ok, fail) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let number = "";
    xvfb.stdio[3].on("data", (chunk) => {
      number += chunk;
      if (number.includes("\n")) ok({ xvfb, display: `:${number.trim()}` });
    });
    xvfb.on("exit", (code) => fail(new Error(`Xvfb exited (${code}) before it named its display`)));
  });
}

const summary = [];
let failed = false;

const lint = await run(join(ROOT, "node_modules/.bin/eslint"), ["src/"]);
if (lint.code !== 0) {
  console.log("page lint: src/ uses something newer than Safari 15.0's WebKit (see above)");
  failed = true;
} else {
  summary.push("lint: src/ is within the Safari 15.0 floor");
}

for (const engine of engines) {
  const env = { ...process.env, TAVON_PAGE_ENGINE: engine };
  let xvfb = null;
  if (engine === "webkit") {
    const missing = ["Xvfb", "WebKitWebDriver"].filter((tool) => !onPath(tool));
    if (!existsSync(MINIBROWSER)) missing.push(MINIBROWSER);
    if (missing.length) {
      const text = `webkit: not run, missing ${missing.join(", ")} (scripts/setup.sh --tests installs them)`;
      summary.push(text);
      // A check that cannot run is a failure in CI, never a silent pass.
      if (CI) failed = true;
      continue;
    }
    ({ xvfb, display: env.DISPLAY } = await startDisplay());
    delete env.WAYLAND_DISPLAY;
  }
  const started = Date.now();
  // One file at a time in WebKit: its windows share one X server and keyboard focus.
  const concurrency = engine === "webkit" ? ["--test-concurrency=1"] : [];
  const result = await run(process.execPath, ["--test", "--test-reporter=tap", ...concurrency, ...files], env);
  xvfb?.kill();
  const count = (what) => Number(result.output.match(new RegExp(`^# ${what} (\\d+)$`, "m"))?.[1] ?? NaN);
  const seconds = Math.round((Date.now() - started) / 1000);
  summary.push(
    `${engine}: ${count("pass")} passed, ${count("fail")} failed, ${count("skipped")} skipped (${seconds} s)`,
  );
  if (result.code !== 0 || !(count("pass") > 0)) failed = true;
}

console.log(`\npage checks\n  ${summary.join("\n  ")}`);
process.exit(failed ? 1 : 0);
