#!/usr/bin/env python3
"""End-to-end test of the real launcher window.

Publishes a small game and serves it with tavon-devserver, then starts a virtual X display
and WebKitWebDriver, which starts the launcher (a test build that allows automation) with a
fresh HOME. Then it plays the player's part: waits for Install, installs, plays, signs in
and plays again, and checks what the game was started with; and it checks that the page
cannot change its window, open a file: URL, start a process, or leave its origin; that a
refused (unsigned) manifest leaves Play, which still starts the game; and, on
the X display, that the window's first frames show no grey or white and that a right-click
opens no menu but a sign-in field's. A screenshot of each state goes to the output folder.

Exit status 77 means skipped (a tool it needs is not installed); under CI (CI=true) a
missing tool is a failure instead.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dev_release import GAME_SERVER, PASSWORD, USER, DevRelease  # noqa: E402
from webdriver import Session, WebDriverError  # noqa: E402
from window_look import FirstFrames, check_context_menus  # noqa: E402

SKIP = 77
TOOLS = ("Xvfb", "WebKitWebDriver", "xdotool", "xwininfo", "import", "convert")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(what, check, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as listing:
            found += [int(child) for child in listing.read().split()]
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


class Run:
    def __init__(self, session, out_dir, display):
        self.session = session
        self.out_dir = out_dir
        self.display = display
        self.shots = 0

    def text(self, element_id):
        return self.session.execute(f"return document.getElementById('{element_id}').textContent")

    def label(self):
        return self.text("primary-label")

    def visible(self, element_id):
        return self.session.execute(f"return !document.getElementById('{element_id}').hidden")

    def shot(self, name):
        # The X screen shows the real window, video included; WebDriver's snapshot is the
        # fallback where ImageMagick is missing.
        self.shots += 1
        # Let the page paint the state, and the window reach the screen.
        self.session.execute_async(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        time.sleep(0.3)
        path = os.path.join(self.out_dir, f"{self.shots:02d}-{name}.png")
        if shutil.which("import"):
            at = self.session.execute_async(
                "const done = arguments[0]; window.__shell.currentWindow().outerPosition().then(done);")
            subprocess.run(["import", "-display", self.display, "-window", "root",
                            "-crop", f"1280x720+{at['x']}+{at['y']}", path], check=True)
        else:
            with open(path, "wb") as png:
                png.write(self.session.screenshot())
        print("screenshot", path)


def refusals(session):
    return session.execute_async("""
        const done = arguments[arguments.length - 1];
        const shell = window.__shell;
        const w = shell.currentWindow();
        const attempt = (promise) =>
            promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
        Promise.all([
            attempt(w.setSize(800, 600)),
            attempt(w.setPosition(10, 10)),
            attempt(w.setTitle("hijacked")),
            attempt(shell.openUrl("file:///etc/passwd")),
            attempt(shell.opener.openPath("/etc")),
            attempt(shell.request("process:spawn", { program: "/bin/sh" })),
            attempt(shell.request("fs:read_file", { path: "/etc/passwd" })),
            attempt(w.title()),
            attempt(w.innerSize()),
        ]).then(done);
    """)


def check_refusals(run, server, port):
    results = refusals(run.session)
    expected_refused = ["window:set_size", "window:set_position", "window:set_title",
                        "opener:open_url", "opener:open_path", "process:spawn", "fs:read_file"]
    for name, result in zip(expected_refused, results):
        assert not result["ok"], f"{name} was not refused: {result}"
        assert result["error"].startswith(f"forbidden: `{name}`"), result["error"]
    assert results[7] == {"ok": True, "value": "Tavon"}, results[7]
    assert results[8] == {"ok": True, "value": {"width": 1280, "height": 720}}, results[8]

    # Leaving the origin: top-level navigation, a sub-frame and a new window. None may
    # reach the network, and the page and its bridge stay.
    probe = f"http://127.0.0.1:{port}"
    run.session.execute(f"""
        const frame = document.createElement("iframe");
        frame.src = "{probe}/frame-probe";
        document.body.appendChild(frame);
        window.open("{probe}/window-probe");
        setTimeout(() => {{ location.href = "{probe}/navigation-probe"; }}, 0);
    """)
    time.sleep(2)
    location, bridge = run.session.execute("return [location.href, typeof window.__shell]")
    assert location == "tavon://localhost/index.html", location
    assert bridge == "object", bridge
    reached = [path for _, path, _ in server.requests()]
    for path in ("/frame-probe", "/window-probe", "/navigation-probe"):
        assert path not in reached, f"{path} reached the network"
    run.session.execute("document.querySelector('iframe')?.remove()")
    print("refusals ok")


def close_window(session, launcher, timeout=10):
    """Clicks the window's close button; the launcher's processes must end."""
    try:
        session.click("#win-close")
    except WebDriverError:
        pass  # the window may be gone before the driver answers
    for pid in launcher:
        wait_for("the launcher to exit", lambda: not alive(pid), timeout=timeout)


def stop_window_tools(session, driver, xvfb):
    """Ends what a window test started, whatever state it was left in."""
    if session:
        session.quit()
    if driver:
        driver.terminate()
        driver.wait(timeout=10)
    xvfb.terminate()
    xvfb.wait(timeout=10)


def window_position(run):
    return run.session.execute_async(
        "const done = arguments[0]; window.__shell.currentWindow().outerPosition().then(done);")


def check_right_click(run):
    centre = run.session.execute(
        "const r = document.getElementById('auth-username').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    # The right half of the art, where no control sits.
    check_context_menus(run.display, window_position(run), (1000, 450), centre, run.out_dir)


def check_drag_strip(run):
    """A press on the drag strip and a move carry the frameless window along.

    Needs real pointer events on the X display (xdotool); WebDriver's own input stays
    inside the page.
    """
    before = window_position(run)
    strip = run.session.execute(
        "const r = document.querySelector('[data-shell-drag-region]').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    x, y = before["x"] + strip[0], before["y"] + strip[1]
    xdotool = lambda *args: subprocess.run(["xdotool", *map(str, args)], check=True,
                                           env=dict(os.environ, DISPLAY=run.display))
    xdotool("mousemove", x, y, "mousedown", 1)
    for step in (1, 2, 3, 4):
        time.sleep(0.15)
        xdotool("mousemove", x + 30 * step, y + 20 * step)
    xdotool("mouseup", 1)
    expected = {"x": before["x"] + 120, "y": before["y"] + 80}
    wait_for(f"the window to move from {before} to {expected}",
             lambda: window_position(run) == expected, timeout=5)
    print("the drag strip moved the window from", before, "to", expected)


def refresh(run):
    """The options popover's 새로고침."""
    run.session.click("#menu-options")
    wait_for("the options popover", lambda: run.visible("options-panel"))
    run.session.click("#refresh-btn-top")


def check_refused_manifest(run, server, record_file):
    """A launcher with release keys refuses an unsigned manifest: the window says so before
    any click, offers no Update, and Play still starts the build that is installed."""
    server.strip_signatures()
    refresh(run)
    wait_for("the refusal", lambda: run.visible("error-card") and
             "integrity: the manifest is not signed" in run.text("error-message"))
    message = run.text("error-message")
    assert message == ("manifest 검증에 실패해 설치·업데이트를 할 수 없어요.\n"
                       "integrity: the manifest is not signed"), message
    wait_for("Play", lambda: run.label() == "Play")
    action = run.session.execute("return document.getElementById('primary-btn').dataset.action")
    assert action == "play", action
    run.shot("refused-manifest-play")
    os.remove(record_file)
    run.session.click("#primary-btn")
    wait_for("the game's record under a refused manifest", lambda: os.path.exists(record_file)
             and open(record_file).read().count("\n") >= 2, timeout=30)
    wait_for("Play after the launch", lambda: run.label() == "Play", timeout=10)
    print("a refused manifest left Play, and Play started the installed game")


def scenario(run, server, port, record_file):
    # The page's first load in a freshly started engine: slow on a busy machine.
    wait_for("the checking state", lambda: run.label() == "확인 중", timeout=120)
    run.shot("checking")
    server.release()
    wait_for("Install", lambda: run.label() == "Install", timeout=30)
    assert run.text("progress-phase") == "INSTALL READY"
    run.shot("install")
    check_right_click(run)

    # The options popover, and a manifest link with a scheme the shell refuses.
    run.session.click("#menu-options")
    wait_for("the options popover", lambda: run.visible("options-panel"))
    run.shot("options")
    run.session.click("[data-link=feedback]")
    wait_for("the error card", lambda: run.visible("error-card"))
    message = run.text("error-message")
    assert message.startswith("forbidden: `opener:open_url` may open only"), message
    run.shot("error-refused-link")

    # Held until the page has been seen downloading.
    server.hold()
    run.session.click("#primary-btn")
    wait_for("the download", lambda: run.label() == "DOWNLOADING" and
             " / " in run.text("progress-numbers"), timeout=30)
    run.shot("downloading")
    server.release()
    wait_for("Play", lambda: run.label() == "Play", timeout=60)
    assert run.text("progress-phase") == "PLAY READY"
    run.shot("play")

    run.session.click("#primary-btn")
    wait_for("the game's record", lambda: os.path.exists(record_file) and
                        open(record_file).read().count("\n") >= 2, timeout=30)
    token, argument = open(record_file).read().splitlines()[:2]
    assert token.startswith("dev-ticket-"), "a guest's game got no guest ticket"
    assert argument == f"{GAME_SERVER[0]}:{GAME_SERVER[1]}", argument
    wait_for("Play after the launch", lambda: run.label() == "Play", timeout=10)
    assert not run.visible("error-card") or "실행 실패" not in run.text("error-message")
    run.shot("launched")
    print("game started with a ticket of", len(token), "characters and argument", argument)

    # Signed in, Play asks the sign-in server for the game's ticket.
    run.session.execute("document.getElementById('auth-username').value = arguments[0];"
                        "document.getElementById('auth-password').value = arguments[1];",
                        USER, PASSWORD)
    run.session.click("#auth-login-btn")
    wait_for("the signed-in state", lambda: run.text("auth-status-text") == "Tester 로그인됨")
    os.remove(record_file)
    run.session.click("#primary-btn")
    wait_for("the game's second record", lambda: os.path.exists(record_file) and
             open(record_file).read().count("\n") >= 2, timeout=30)
    ticket = open(record_file).read().splitlines()[0]
    assert re.fullmatch("[0-9a-f]{64}", ticket), "the game got no ticket of the sign-in server"
    assert ("POST", "/auth/ticket", 200) in server.requests()
    wait_for("Play after the second launch", lambda: run.label() == "Play", timeout=10)
    run.shot("launched-signed-in")

    check_refusals(run, server, port)
    check_drag_strip(run)
    if os.environ.get("TAVON_RELEASE_SIGNING_KEY"):
        check_refused_manifest(run, server, record_file)

    server.withdraw_manifest()
    refresh(run)
    wait_for("the manifest error", lambda: run.visible("error-card") and
             "manifest HTTP 404" in run.text("error-message"))
    assert run.label() == "재시도"
    run.shot("error-manifest")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--manifest-url", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--tool-dir", help="folder of the build's ditto stand-in, put on PATH")
    parser.add_argument("--publish", required=True, help="the tavon-publish program")
    parser.add_argument("--devserver", required=True, help="the tavon-devserver program")
    options = parser.parse_args()

    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"failed: under CI every tool must be there; missing {', '.join(missing)}")
            return 1
        print(f"skipped: not installed: {', '.join(missing)} (scripts/setup.sh --tests)")
        return SKIP
    manifest = urllib.parse.urlsplit(options.manifest_url)
    if manifest.scheme != "http" or manifest.hostname != "127.0.0.1" or not manifest.port:
        print("skipped: the launcher was not built for a local release server")
        return SKIP

    os.makedirs(options.out, exist_ok=True)
    for old in os.listdir(options.out):
        if old.endswith(".png"):
            os.remove(os.path.join(options.out, old))

    with tempfile.TemporaryDirectory(prefix="tavon-e2e-") as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        record_file = os.path.join(scratch, "game-record.txt")
        xvfb, display = start_display()
        driver = None
        session = None
        try:
            with DevRelease(options.publish, options.devserver, manifest.port,
                            os.path.join(scratch, "server"), record_file) as server:
                # The page's first check stays open until the test has seen it.
                server.hold()
                env = dict(os.environ, DISPLAY=display, HOME=home, TAVON_AUTOMATION="1",
                           NO_AT_BRIDGE="1")
                env.pop("WAYLAND_DISPLAY", None)
                if options.tool_dir:
                    env["PATH"] = options.tool_dir + os.pathsep + env.get("PATH", "")
                driver_port = free_port()
                driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_for("WebKitWebDriver to listen", lambda: socket.socket().connect_ex(
                    ("127.0.0.1", driver_port)) == 0, timeout=60)
                first_frames = FirstFrames(display, options.out)
                first_frames.start()
                session = Session(f"http://127.0.0.1:{driver_port}", options.launcher)
                launcher = children(driver.pid)
                run = Run(session, options.out, display)
                first_frames.check()
                scenario(run, server, manifest.port, record_file)

                # Closing the window ends the launcher.
                close_window(session, launcher)
                session = None
                print("closing the window ended the launcher")
        finally:
            stop_window_tools(session, driver, xvfb)
    print("end-to-end ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
