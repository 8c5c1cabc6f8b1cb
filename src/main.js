// Page controller: every behaviour of the launcher page and all of its state.
// The backend is reached only through the bridge the shell injects as window.__shell.

// Replaced with the build's release manifest address when the assets are packed.
const MANIFEST_URL = "@TAVON_MANIFEST_URL@";

// Circumference of the ring circle (r = 42); also its stroke-dasharray in the markup.
const RING_C = 263.89;

const RING_STATES = {
  checking: { ratio: 0, label: "CHECKING" },
  install: { ratio: 0, label: "INSTALL READY" },
  update: { ratio: 0, label: "UPDATE READY" },
  play: { ratio: 1, label: "PLAY READY" },
  unsupported: { ratio: 0, label: "UNSUPPORTED" },
  error: { ratio: 0, label: "ERROR" },
};

const PHASE_LABELS = {
  download: "DOWNLOADING",
  verify: "VERIFYING",
  extract: "EXTRACTING",
  done: "READY",
};

const LINK_FIELDS = {
  patchNotes: "patchNotesUrl",
  knownIssues: "knownIssuesUrl",
  feedback: "feedbackUrl",
};

const PLACEHOLDER = "—";

// The archive's digest mismatch; every other "integrity:" error refuses the manifest itself.
const DIGEST_MISMATCH = "integrity: expected sha256 ";
const MANIFEST_REFUSED = "manifest 검증에 실패해 설치·업데이트를 할 수 없어요.";

const state = {
  manifest: null,
  install: null,
  platform: null,
  busy: false,
  username: null,
  // Why the backend refuses the last fetched manifest (its error text), or null.
  refusal: null,
};

// ---- small helpers -------------------------------------------------------

const $ = (id) => document.getElementById(id);

function setText(id, value) {
  $(id).textContent = value ?? PLACEHOLDER;
}

// Backend errors arrive as plain strings; fetch, JSON and clipboard failures as Error objects.
function errorText(err) {
  return err?.message ?? String(err);
}

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function lookup(table, key) {
  return typeof key === "string" && hasOwn(table, key) ? table[key] : undefined;
}

function invoke(cmd, args = {}) {
  return window.__shell.invoke(cmd, args);
}

// ---- formatting ----------------------------------------------------------

function humanSize(bytes) {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return PLACEHOLDER;
  // Each quotient is tested before rounding, so 999,999 bytes read "1000 KB".
  if (bytes / 1e9 >= 1) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes / 1e6 >= 1) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes / 1e3 >= 1) return `${(bytes / 1e3).toFixed(0)} KB`;
  return `${bytes} B`;
}

function phaseLabel(phase) {
  return lookup(PHASE_LABELS, phase) ?? String(phase ?? "").toUpperCase();
}

function refusalText(refusal) {
  return `${MANIFEST_REFUSED}\n${refusal}`;
}

const isManifestRefusal = (text) => text.startsWith("integrity:") && !text.startsWith(DIGEST_MISMATCH);

function formatInstallError(text) {
  if (text.startsWith(DIGEST_MISMATCH)) {
    return `다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.\n${text}`;
  }
  if (isManifestRefusal(text)) return refusalText(text);
  if (text.startsWith("http:")) return `다운로드 실패: ${text}`;
  return text;
}

// ---- error card and tagline ----------------------------------------------

function showError(message) {
  setText("error-message", message);
  $("error-card").hidden = false;
}

function hideError() {
  $("error-card").hidden = true;
}

function flashTagline(text) {
  const tagline = $("status-tagline");
  const before = tagline.textContent;
  tagline.textContent = text;
  // Restores unconditionally, even if something rewrote the tagline meanwhile.
  setTimeout(() => {
    tagline.textContent = before;
  }, 2000);
}

// ---- primary button and ring ---------------------------------------------

function setPrimary(label, disabled, action) {
  setText("primary-label", label);
  $("progress-numbers").textContent = "";
  const button = $("primary-btn");
  button.disabled = disabled;
  button.dataset.action = action ?? "";
}

function setRingRatio(ratio) {
  $("progress-ring-stroke").style.strokeDashoffset = String(RING_C * (1 - ratio));
  $("progress-pct").textContent = `${Math.round(ratio * 100)}%`;
}

function setRingState(key) {
  const ring = lookup(RING_STATES, key) ?? RING_STATES.checking;
  setRingRatio(ring.ratio);
  setBuildCaption(state.manifest?.buildId);
  setText("progress-phase", ring.label);
}

function setBuildCaption(buildId) {
  setText("progress-numbers", buildId == null ? `BUILD ${PLACEHOLDER}` : `BUILD #${buildId}`);
}

function isSupported() {
  const client = state.manifest?.client;
  return client != null && typeof client === "object" && Boolean(client[state.platform]);
}

function decidePrimary() {
  const tagline = $("status-tagline");
  if (state.refusal != null) {
    // Nothing of a refused manifest is offered; launching needs no manifest (the install
    // state records the server), so the build already installed still plays.
    if (state.install == null) {
      tagline.textContent = "manifest 검증 실패";
      setPrimary("재시도", false, "retry");
      setRingState("error");
    } else {
      tagline.textContent = "설치된 빌드만 플레이할 수 있어요";
      setPrimary("Play", false, "play");
      setRingState("play");
    }
    // The ring names the build Play runs, never one the refused manifest offers.
    setBuildCaption(state.install?.installedBuildId);
  } else if (!isSupported()) {
    tagline.textContent = `${state.platform ?? PLACEHOLDER} 미지원 빌드`;
    setPrimary("미지원", true);
    setRingState("unsupported");
  } else if (state.install == null) {
    tagline.textContent = "Tavon를 처음 설치합니다";
    setPrimary("Install", false, "install");
    setRingState("install");
  } else if (state.install.installedBuildId !== state.manifest.buildId) {
    // Any difference counts, an installed build newer than the manifest's included.
    const from = state.install.installedVersion ?? PLACEHOLDER;
    const to = state.manifest.latestVersion ?? PLACEHOLDER;
    tagline.textContent = `업데이트 ${from} → ${to}`;
    setPrimary("Update", false, "install");
    setRingState("update");
  } else {
    tagline.textContent = "최신 상태";
    setPrimary("Play", false, "play");
    setRingState("play");
  }
}

function renderProgress(event) {
  const { phase, bytes, total, message } = event ?? {};
  const ratio = total > 0 ? Math.min(1, (Number(bytes) || 0) / total) : 0;

  $("progress-fill").style.width = `${(ratio * 100).toFixed(1)}%`;
  setRingRatio(ratio);

  const label = phaseLabel(phase);
  setText("primary-label", label);
  setText("progress-phase", label);

  let numbers = PLACEHOLDER;
  if (phase === "download" && total > 0) numbers = `${humanSize(bytes)} / ${humanSize(total)}`;
  else if (message) numbers = message;
  setText("progress-numbers", numbers);
}

// ---- manifest and actions --------------------------------------------------

async function fetchManifest() {
  const response = await fetch(MANIFEST_URL, { cache: "no-store" });
  if (!response.ok) throw new Error(`manifest HTTP ${response.status}`);
  return response.json();
}

// The backend's verdict on the manifest: the text an install of it would be refused with,
// or null. A question that fails refuses too: nothing unchecked is offered for install.
async function manifestRefusal(manifest) {
  try {
    const verdict = await invoke("verify_manifest", { manifest });
    return verdict?.refusal ?? null;
  } catch (err) {
    return errorText(err);
  }
}

async function fetchCheckedManifest() {
  const manifest = await fetchManifest();
  return { manifest, refusal: await manifestRefusal(manifest) };
}

async function refresh() {
  hideError();
  setText("status-tagline", "manifest 확인 중…");
  setPrimary("확인 중", true);
  setRingState("checking");
  try {
    const [checked, install] = await Promise.all([
      fetchCheckedManifest(),
      invoke("read_install_state"),
    ]);
    // A refused manifest is not kept: its links and build number are not the studio's word.
    if (checked.refusal == null) state.manifest = checked.manifest;
    state.refusal = checked.refusal;
    state.install = install ?? null;
    decidePrimary();
    if (state.refusal != null) showError(refusalText(state.refusal));
  } catch (err) {
    // The previous manifest and install state stay, so links and build info keep working.
    showError(`manifest를 가져오지 못했어요: ${errorText(err)}`);
    setPrimary("재시도", false, "retry");
    setRingState("error");
  }
}

async function install() {
  if (!state.manifest) return;
  state.busy = true;
  hideError();
  setPrimary("준비 중", true);
  try {
    const installed = await invoke("download_and_install", {
      manifest: state.manifest,
      manifestUrl: MANIFEST_URL,
    });
    state.install = installed ?? null;
    state.refusal = null;
    decidePrimary();
  } catch (err) {
    const text = errorText(err);
    showError(formatInstallError(text));
    if (isManifestRefusal(text)) {
      // The same manifest would be refused again (it expired, or another launcher took a
      // newer release meanwhile): offer what a refresh would, Play of the build there is.
      state.refusal = text;
      decidePrimary();
    } else {
      // Retrying reuses the stored manifest; it does not fetch a new one.
      setPrimary("재시도", false, "install");
      setRingState("error");
    }
  } finally {
    state.busy = false;
  }
}

async function play() {
  state.busy = true;
  setPrimary("실행 중", true);
  try {
    await invoke("launch_game");
  } catch (err) {
    showError(`실행 실패: ${errorText(err)}`);
  } finally {
    setPrimary("Play", false, "play");
    state.busy = false;
  }
}

function onPrimary() {
  const button = $("primary-btn");
  if (state.busy || button.disabled) return;
  switch (button.dataset.action) {
    case "install":
      install();
      break;
    case "play":
      play();
      break;
    case "retry":
      refresh();
      break;
    default:
      break;
  }
}

// ---- login -----------------------------------------------------------------

function renderAuth(name) {
  state.username = name ?? null;
  $("auth-box").hidden = state.username !== null;
  setText("auth-status-text", state.username !== null ? `${state.username} 로그인됨` : "게스트 모드");
}

async function restoreAuth() {
  let name = null;
  try {
    name = await invoke("auth_status");
  } catch {
    name = null;
  }
  renderAuth(name);
}

async function login() {
  if (state.busy) return;
  const username = $("auth-username").value.trim();
  const password = $("auth-password").value;
  if (!username || !password) {
    setText("auth-status-text", "아이디와 비밀번호를 입력해주세요");
    return;
  }
  const button = $("auth-login-btn");
  button.disabled = true;
  setText("auth-status-text", "로그인 중…");
  try {
    const name = await invoke("auth_login", { username, password });
    $("auth-password").value = "";
    renderAuth(name);
  } catch (err) {
    renderAuth(null);
    const text = errorText(err);
    setText(
      "auth-status-text",
      text.includes("invalid_credentials")
        ? "아이디 또는 비밀번호가 올바르지 않습니다"
        : `로그인 실패: ${text}`,
    );
  } finally {
    button.disabled = false;
  }
}

// ---- popover items -----------------------------------------------------------

function buildInfoText(now) {
  const manifest = state.manifest;
  const installed = state.install;
  const server = manifest?.server;
  const orDash = (value) => value ?? PLACEHOLDER;

  let installedLine = `Installed: ${installed?.installedVersion ?? "미설치"}`;
  if (installed) installedLine += ` (Build ${orDash(installed.installedBuildId)})`;

  const serverText = server
    ? `${orDash(server.name)} (${orDash(server.host)}:${orDash(server.port)})`
    : PLACEHOLDER;

  return [
    `Project: ${manifest?.project ?? "Tavon"}`,
    `Channel: ${orDash(manifest?.channel)}`,
    `Latest: ${orDash(manifest?.latestVersion)} (Build ${orDash(manifest?.buildId)})`,
    installedLine,
    `Platform: ${state.platform}`,
    `Server: ${serverText}`,
    `When: ${now.toISOString()}`,
  ].join("\n");
}

async function copyBuildInfo() {
  try {
    await navigator.clipboard.writeText(buildInfoText(new Date()));
    flashTagline("Build Info를 복사했어요");
  } catch (err) {
    showError(`클립보드 복사 실패: ${errorText(err)}`);
  }
}

async function openLink(key) {
  const field = lookup(LINK_FIELDS, key);
  const url = field && state.manifest ? state.manifest[field] : null;
  if (!url) return;
  try {
    await window.__shell.openUrl(url);
  } catch (err) {
    showError(errorText(err));
  }
}

// Runs a backend command whose only visible outcome is a failure in the error card.
async function runCommand(cmd) {
  try {
    await invoke(cmd);
  } catch (err) {
    showError(errorText(err));
  }
}

// ---- wiring ------------------------------------------------------------------

function wireOptionsPopover() {
  const gear = $("menu-options");
  const panel = $("options-panel");

  gear.addEventListener("click", (event) => {
    event.stopPropagation();
    panel.hidden = !panel.hidden;
  });

  document.addEventListener("click", (event) => {
    if (panel.hidden) return;
    if (panel.contains(event.target) || gear.contains(event.target)) return;
    panel.hidden = true;
  });

  // Items close the popover only after their own handlers ran; dividers and padding keep it open.
  panel.addEventListener("click", (event) => {
    if (event.target instanceof Element && event.target.closest(".link-btn")) {
      queueMicrotask(() => {
        panel.hidden = true;
      });
    }
  });

  $("refresh-btn-top").addEventListener("click", () => refresh());
  $("open-logs-btn").addEventListener("click", () => runCommand("open_logs"));
  $("open-install-btn").addEventListener("click", () => runCommand("open_install_folder"));
  $("copy-info-btn").addEventListener("click", () => copyBuildInfo());

  for (const anchor of panel.querySelectorAll("[data-link]")) {
    anchor.addEventListener("click", (event) => {
      event.preventDefault();
      openLink(anchor.dataset.link);
    });
  }
}

function wireWindowButtons() {
  // A refused window operation leaves nothing for the page to show.
  const ignore = () => {};
  $("win-minimize").addEventListener("click", () => {
    window.__shell.currentWindow().minimize().catch(ignore);
  });
  $("win-close").addEventListener("click", () => {
    window.__shell.currentWindow().close().catch(ignore);
  });
}

function wireLoginForm() {
  $("auth-login-btn").addEventListener("click", () => login());
  for (const id of ["auth-username", "auth-password"]) {
    $(id).addEventListener("keydown", (event) => {
      // An Enter that only commits an IME composition (Hangul input) is not a submit.
      // WebKit sends that Enter after compositionend, with isComposing already false but
      // keyCode still 229 ("being processed by the IME").
      if (event.key === "Enter" && !event.isComposing && event.keyCode !== 229) login();
    });
  }
}

function wireControls() {
  $("primary-btn").addEventListener("click", onPrimary);
  $("retry-btn").addEventListener("click", () => refresh());
  $("open-logs-btn-err").addEventListener("click", () => runCommand("open_logs"));
  wireOptionsPopover();
  wireWindowButtons();
  wireLoginForm();
}

// ---- background video ------------------------------------------------------------
//
// The looping video is the page's only continuous work, and it plays only while someone
// can see the window and is using it: the page visible, the window the active one, and
// no request for reduced motion. Web engines pause a muted video only when the element
// itself is hidden, never for a hidden or inactive window, so the page does it.

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

const backdrop = {
  video: null,
  source: null, // the <source>, kept here while the video is unloaded
  motion: null, // the reduced-motion query
  focused: false,
  unloaded: false,
};

function videoWanted() {
  return !backdrop.motion.matches && document.visibilityState === "visible" && backdrop.focused;
}

// Muted, inline and looping, the video needs no user gesture; a refusal is harmless
// because the poster and the art layer keep the window filled.
function kickBackgroundVideo() {
  const video = backdrop.video;
  video.muted = true;
  const tryPlay = () => {
    if (!videoWanted()) return;
    try {
      video.play()?.catch(() => {});
    } catch {
      // ignored on purpose
    }
  };
  tryPlay();
  video.addEventListener("canplay", tryPlay, { once: true });
}

// Without its <source> and reloaded, the element holds no player and shows its poster;
// put back, the <source> starts the loading again by itself.
function unloadVideo() {
  if (backdrop.unloaded) return;
  backdrop.unloaded = true;
  backdrop.source.remove();
  backdrop.video.load();
}

function reloadVideo() {
  if (!backdrop.unloaded) return;
  backdrop.unloaded = false;
  backdrop.video.append(backdrop.source);
}

// Brings the video in line with whether anyone can see the window and is using it.
function followAttention() {
  if (backdrop.motion.matches) {
    // Reduced motion: the poster and the art stay, and the video is not even kept loaded.
    backdrop.video.pause();
    unloadVideo();
    return;
  }
  reloadVideo();
  if (videoWanted()) kickBackgroundVideo();
  // Pausing keeps the frame on screen, so resuming shows no jump.
  else backdrop.video.pause();
}

function watchBackgroundVideo() {
  const video = $("stage-video");
  const source = video?.querySelector("source");
  if (!source) return;
  Object.assign(backdrop, { video, source, focused: document.hasFocus() });
  backdrop.motion = window.matchMedia(REDUCED_MOTION);
  backdrop.motion.addEventListener("change", followAttention);
  document.addEventListener("visibilitychange", followAttention);
  window.addEventListener("focus", () => {
    backdrop.focused = true;
    followAttention();
  });
  window.addEventListener("blur", () => {
    backdrop.focused = false;
    followAttention();
  });
  // The autoplay attribute starts the video by itself once it can, also after a reload.
  video.addEventListener("play", () => videoWanted() || video.pause());
  followAttention();
}

async function start() {
  watchBackgroundVideo();
  try {
    state.platform = await invoke("current_platform_cmd");
  } catch {
    // Without a platform key nothing can be decided; the markup's texts stay.
    return;
  }
  wireControls();
  await window.__shell.listen("install-progress", renderProgress);
  await Promise.all([restoreAuth(), refresh()]);
}

document.addEventListener("DOMContentLoaded", () => {
  start();
});
