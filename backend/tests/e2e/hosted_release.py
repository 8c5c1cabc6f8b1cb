"""A release published by tavon-publish and served as plain static files by nginx with the
repository's own site file (backend/tools/nginx/tavon-release.conf, included as it is
beside listen and certificate lines of the test's, as a studio's server block has them),
over HTTPS, through a studio's release day:

- the real window decides Install from it and installs; updates on 새로고침; keeps Play and
  offers no Update once the manifest has expired; takes a deliberate rollback;
- launcher-cli installs it as published; refuses it once its manifest is changed,
  re-signed by a key the launcher does not hold, or expired (check and status still offer
  Play);
- a key rotation: a release signed by both keys, installed by launchers holding the old
  key, the next key or both, then one signed by the next key alone, which the old key's
  launcher refuses; tavon-publish verify says the same beforehand;
- two releases published from fresh empty folders, as two CI runs make them: the second
  is taken after the first, and the first put back is refused;
- the launcher's own update: a window of this version, run from an app folder of its own,
  finds the next version in the site's launcher feed once its page has decided, downloads
  and checks it in the background, and is that version when it closes; the new one's first
  window proves it, and the old app is deleted; a window killed between the download and
  the swap is completed by the next start; a read-only app says an update exists and why
  it cannot take it.

nginx runs as this test's own child (no daemon, one process) with a certificate from a
certificate authority made for the run. The launcher trusts that authority the way a
player's launcher trusts a public one: through the system's bundle, which the test replaces
in a mount namespace of the launcher's own (the window's web engine reads the same bundle).

The window's manifest address is fixed when it is built (http://127.0.0.1:PORT/..., the
test build's): nginx answers it there with a redirect to the HTTPS site, so that the page's
fetch too ends at the site as the studio serves it, over TLS that the engine checks against
that bundle. It also shares that port with launcher_e2e (CTest runs one at a time).

A second release is signed with openssl and python3 alone, as docs/release-kit.md shows,
and installed too.

Exit status 77 means skipped (a tool it needs is missing); under CI (CI=true) a missing tool
is a failure instead.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_e2e import (children, close_window, free_port, start_display,  # noqa: E402
                          stop_window_tools, wait_for)
from webdriver import Session  # noqa: E402

SKIP = 77
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
WINDOW_TOOLS = ("Xvfb", "WebKitWebDriver")
STATE = "Library/Application Support/com.tavon.launcher/launcher.json"
# The test's own requests, told apart from the launchers' in the access log.
TEST_AGENT = "hosted-release-test"

# The test's own nginx: its process, files and ports. The release site's server block holds
# only what a studio's holds besides the included file.
NGINX_CONF = """\
daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {dir}/access.log;
    client_body_temp_path {dir}/client-body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {dir}/server.crt;
        ssl_certificate_key {dir}/server.key;
        root {root};
        include {site};
    }}
{window_site}}}
"""

# The window's built-in address, plain HTTP on the test build's port, sent on to the site.
# The engine reads the redirect only with the header that allows the page to.
WINDOW_SITE = """\
    server {{
        listen 127.0.0.1:{window_port};
        add_header Access-Control-Allow-Origin "*" always;
        return 307 https://127.0.0.1:{port}$request_uri;
    }}
"""

# nginx's default ("combined") access log line: the request, its status and the user agent.
ACCESS_LINE = re.compile(r'"(?P<method>\S+) (?P<path>\S+) [^"]*" (?P<status>\d+) \S+ "[^"]*" '
                         r'"(?P<agent>[^"]*)"')


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kwargs)


def make_authority(folder):
    """A CA, and a certificate for 127.0.0.1 signed by it."""
    ca_key, ca_crt = f"{folder}/ca.key", f"{folder}/ca.crt"
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2", "-subj", "/CN=Tavon test CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", f"{folder}/server.key", "-out", f"{folder}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{folder}/san.ext", "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", f"{folder}/server.csr", "-CA", ca_crt, "-CAkey", ca_key,
        "-CAcreateserial", "-days", "2", "-extfile", f"{folder}/san.ext",
        "-out", f"{folder}/server.crt")
    return ca_crt


def sign_with_openssl(manifest_path, key, public_key):
    """Signs the manifest file as docs/release-kit.md shows, with python3 and openssl only."""
    folder = os.path.dirname(manifest_path)
    content, signature = f"{folder}/content.bin", f"{folder}/sig.der"
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest.pop("signatures", None)
    with open(content, "wb") as f:
        f.write(json.dumps(manifest, ensure_ascii=False, separators=(",", ":"),
                           sort_keys=True).encode("utf-8"))
    run("openssl", "dgst", "-sha256", "-sign", key, "-out", signature, content)
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", public_key, "-outform", "DER"],
                         check=True, capture_output=True).stdout
    keyid = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=der, check=True,
                           capture_output=True).stdout.split()[0].decode()
    sig = subprocess.run(["openssl", "base64", "-A", "-in", signature], check=True,
                         capture_output=True, text=True).stdout.strip()
    manifest["signatures"] = [{"keyid": keyid, "sig": sig}]
    with open(manifest_path, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
    for leftover in (content, signature):
        os.remove(leftover)


def missing_tools(options):
    """What this run needs and does not have, and the unshare command that works."""
    nginx = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")
    unshare = next((candidate for candidate in (["unshare", "-r", "-m"], ["unshare", "-m"])
                    if subprocess.run(candidate + ["true"], capture_output=True).returncode == 0),
                   None)
    found = [("nginx", nginx), ("openssl", shutil.which("openssl")),
             ("a mount namespace (unshare -m)", unshare)]
    if options.launcher:
        found += [(tool, shutil.which(tool)) for tool in WINDOW_TOOLS]
    return [name for name, path in found if not path], nginx, unshare


class Hosting:
    """The release folder, nginx serving it, and the bundle the launcher trusts."""

    def __init__(self, scratch, options, nginx, unshare):
        self.scratch = scratch
        self.options = options
        self.unshare = unshare
        self.ca = make_authority(scratch)
        # The system's authorities and the test's: only the launcher sees this bundle.
        self.bundle = f"{scratch}/bundle.crt"
        with open(self.bundle, "w") as out:
            for part in (SYSTEM_BUNDLE, self.ca):
                if os.path.exists(part):
                    out.write(open(part).read() + "\n")
        self.port = free_port()
        self.base = f"https://127.0.0.1:{self.port}"
        self.manifest_url = f"{self.base}/manifest/morvek-dev.json"
        self.root = f"{scratch}/release"
        self.build = f"{scratch}/build"
        os.makedirs(f"{self.build}/Game.app/Contents/MacOS")
        program = f"{self.build}/Game.app/Contents/MacOS/Game"
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        self.nginx = nginx
        self.server = None

    def publish(self, version, *extra, out_dir=None):
        """Publishes the build as `version` into the served folder, or into `out_dir`."""
        run(self.options.publish, "--project", "Hosted", "--channel", "live",
            "--version", version, "--build-id", "b-" + version, "--executable", "Game.app",
            "--server-name", "Hébergé 서버", "--server-host", "127.0.0.1",
            "--server-port", "7777", "--base-url", self.base, *extra, self.build,
            out_dir or self.root)

    def upload(self, out_dir):
        """Copies a release folder published elsewhere onto the site, archives before the
        manifest, as docs/release-kit.md's CI recipe does."""
        for part in ("builds", "manifest"):
            for name in sorted(os.listdir(f"{out_dir}/{part}")):
                os.makedirs(f"{self.root}/{part}", exist_ok=True)
                shutil.copyfile(f"{out_dir}/{part}/{name}", f"{self.root}/{part}/{name}.part")
                os.replace(f"{self.root}/{part}/{name}.part", f"{self.root}/{part}/{name}")

    def start(self, window_port=None):
        window_site = WINDOW_SITE.format(window_port=window_port, port=self.port) \
            if window_port else ""
        with open(f"{self.scratch}/nginx.conf", "w") as conf:
            conf.write(NGINX_CONF.format(dir=self.scratch, port=self.port, root=self.root,
                                         site=os.path.abspath(self.options.site_conf),
                                         window_site=window_site))
        self.server = subprocess.Popen(
            [self.nginx, "-p", self.scratch, "-e", f"{self.scratch}/error.log",
             "-c", f"{self.scratch}/nginx.conf"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        for port in filter(None, (self.port, window_port)):
            while socket.socket().connect_ex(("127.0.0.1", port)) != 0:
                if self.server.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("nginx did not start: " + self.server.stderr.read().decode())
                time.sleep(0.05)

    def stop(self):
        if not self.server:
            return
        self.server.terminate()
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def trusting(self, *command):
        """`command` in a mount namespace where the system's bundle holds the test's authority."""
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        return self.unshare + ["sh", "-c", script, "sh", self.bundle, SYSTEM_BUNDLE, *command]

    def requests(self):
        """(method, path, status, user agent) of every request so far."""
        with open(f"{self.scratch}/access.log") as log:
            return [match.group("method", "path", "status", "agent")
                    for match in map(ACCESS_LINE.search, log) if match]


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok      " if condition else "FAILED  ") + what, flush=True)
        if not condition:
            self.failures.append(what)


def cli_env(options, home):
    os.makedirs(home, exist_ok=True)
    return dict(os.environ, HOME=home,
                PATH=options.tool_dir + os.pathsep + os.environ.get("PATH", ""))


def window_installs(hosting, options, checks, home):
    """The real window, started by WebKitWebDriver in the trusting namespace with a fresh
    HOME: it must offer Install for the hosted release, and install it."""
    env = dict(cli_env(options, home), TAVON_AUTOMATION="1", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    xvfb, env["DISPLAY"] = start_display()
    driver = session = None
    try:
        driver_port = free_port()
        driver = subprocess.Popen(hosting.trusting("WebKitWebDriver", f"--port={driver_port}"),
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("WebKitWebDriver to listen", lambda: socket.socket().connect_ex(
            ("127.0.0.1", driver_port)) == 0, timeout=60)
        session = Session(f"http://127.0.0.1:{driver_port}", options.launcher)
        launcher = children(driver.pid)

        def text(element_id):
            return session.execute(f"return document.getElementById('{element_id}').textContent")

        def error_shown():
            if session.execute("return document.getElementById('error-card').hidden"):
                return None
            return text("error-message")

        # The page's first load in a freshly started engine: slow on a busy machine.
        decided = wait_for("the page to decide", lambda: text("primary-label") in
                           ("Install", "재시도") and text("primary-label"), timeout=180)
        checks.expect(decided == "Install",
                      f"the window offers Install from nginx (it shows {decided!r}, "
                      f"error {error_shown()!r})")
        if decided == "Install":
            session.click("#primary-btn")
            ended = wait_for("the install to end", lambda: text("primary-label") == "Play" or
                             error_shown(), timeout=180)
            checks.expect(ended is True, f"the window installs the release (error {error_shown()!r})")
            checks.expect(installed_version(home) == "1.0.0",
                          "the window's launcher.json names version 1.0.0")
            window_updates(hosting, options, checks, home, session, text, error_shown)
        close_window(session, launcher, timeout=30)
        session = None
    finally:
        stop_window_tools(session, driver, xvfb)


class Window:
    """The real window of `program`, started by WebKitWebDriver in the trusting namespace
    with HOME `home`, on a virtual display of its own."""

    def __init__(self, hosting, options, home, program):
        env = dict(cli_env(options, home), TAVON_AUTOMATION="1", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        self.xvfb, env["DISPLAY"] = start_display()
        self.driver = self.session = None
        try:
            driver_port = free_port()
            self.driver = subprocess.Popen(
                hosting.trusting("WebKitWebDriver", f"--port={driver_port}"), env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for("WebKitWebDriver to listen", lambda: socket.socket().connect_ex(
                ("127.0.0.1", driver_port)) == 0, timeout=60)
            self.session = Session(f"http://127.0.0.1:{driver_port}", program)
            self.launcher = children(self.driver.pid)
        except BaseException:
            self.stop()
            raise

    def text(self, element_id):
        return self.session.execute(
            f"return document.getElementById('{element_id}').textContent")

    def decided(self, timeout=180):
        """Waits for the page's first offer and gives it."""
        return wait_for("the page to decide", lambda: self.text("primary-label") not in
                        ("대기 중", "확인 중") and self.text("primary-label"), timeout=timeout)

    def close(self):
        close_window(self.session, self.launcher, timeout=30)
        self.session = None
        self.stop()

    def kill(self):
        for pid in self.launcher:
            os.kill(pid, signal.SIGKILL)
        self.session = None
        self.stop()

    def stop(self):
        stop_window_tools(self.session, self.driver, self.xvfb)
        self.session = self.driver = None


def make_app(folder, launcher, cli, tool_dir):
    """An app folder as the Linux launcher ships one: its programs and the ditto stand-in."""
    os.makedirs(folder)
    for program in (launcher, cli, os.path.join(tool_dir, "ditto")):
        shutil.copy2(program, folder)


def window_updates_itself(hosting, options, checks, scratch):
    """The launcher's own update through the window, from the site's launcher feed."""
    def version(app):
        done = subprocess.run([f"{app}/launcher-cli", "--version"], capture_output=True, text=True)
        return done.stdout.split("\n")[0]

    def state(work):
        path = f"{work}/state.json"
        return json.load(open(path)) if os.path.exists(path) else {}

    this_version = version(os.path.dirname(options.cli))
    this_app = (options.launcher, options.cli, options.tool_dir)
    next_version = "Tavon launcher " + options.next_version
    make_app(f"{scratch}/b/Tavon", f"{options.next_version_dir}/launcher",
             f"{options.next_version_dir}/launcher-cli", options.tool_dir)
    run(options.publish, "launcher", f"{scratch}/b/Tavon", hosting.root,
        "--version", options.next_version, "--base-url", hosting.base,
        "--sign-key", options.sign_key, "--platform", "mac")
    home = f"{scratch}/self-update-home"

    app = f"{scratch}/apps/Tavon"
    work = f"{scratch}/apps/.Tavon.tavon-update"
    make_app(app, *this_app)
    started = time.monotonic()
    window = Window(hosting, options, home, f"{app}/launcher")
    try:
        decided = window.decided()
        at_decided = time.monotonic() - started
        wait_for("the next launcher to be staged",
                 lambda: state(work).get("staged") == options.next_version, timeout=120)
        at_staged = time.monotonic() - started
        print(f"figure  window start to its page's first offer {at_decided:.2f} s; "
              f"to the next launcher downloaded and checked {at_staged:.2f} s", flush=True)
        checks.expect(decided in ("Install", "Play", "재시도"),
                      f"the window decides its offer as it always does ({decided!r})")
        checks.expect(version(app) == this_version, "the app is unchanged while it runs")
        window.close()
    finally:
        window.stop()
    checks.expect(version(app) == next_version,
                  f"closing the window swapped in {options.next_version} ({version(app)!r})")
    checks.expect(os.path.exists(f"{work}/previous/launcher"),
                  "the old app is kept until the new one proves itself")

    window = Window(hosting, options, home, f"{app}/launcher")
    try:
        window.decided()
        wait_for("the old app to be deleted",
                 lambda: not os.path.exists(f"{work}/previous"), timeout=30)
        checks.expect(state(work).get("trial") is None,
                      "the new launcher's page decided: it is no longer on trial")
        window.close()
    finally:
        window.stop()

    # Killed between the download and the swap: the next start completes it.
    app = f"{scratch}/apps-killed/Tavon"
    work = f"{scratch}/apps-killed/.Tavon.tavon-update"
    make_app(app, *this_app)
    window = Window(hosting, options, f"{scratch}/killed-home", f"{app}/launcher")
    try:
        window.decided()
        wait_for("the next launcher to be staged",
                 lambda: state(work).get("staged") == options.next_version, timeout=120)
        window.kill()
    finally:
        window.stop()
    checks.expect(version(app) == this_version, "a killed window swapped nothing")
    code, out = run_cli(hosting, options, f"{app}/launcher-cli", f"{scratch}/killed-home",
                        "status")
    checks.expect(code == 0 and version(app) == next_version,
                  f"the next start swapped in {options.next_version} and ran it ({out[-300:]!r})")

    # A read-only app: nothing is downloaded; --version says what exists and why not.
    app = f"{scratch}/apps-read-only/Tavon"
    make_app(app, *this_app)
    script = ('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && '
              'exec "$1/Tavon/launcher-cli" --version')
    done = subprocess.run(hosting.trusting("sh", "-c", script, "sh", os.path.dirname(app)),
                          env=cli_env(options, f"{scratch}/read-only-home"),
                          capture_output=True, text=True)
    expected = (f"{options.next_version} is available but cannot be applied here: "
                "the app's volume is read-only")
    checks.expect(expected in done.stdout, f"a read-only app's --version says {expected!r} "
                  f"({done.stdout[-300:]!r} {done.stderr[-300:]!r})")
    checks.expect(not os.path.exists(f"{scratch}/apps-read-only/.Tavon.tavon-update"),
                  "nothing was written beside the read-only app")
    os.remove(f"{hosting.root}/launcher/feed.json")  # the later parts' windows run from the build


def run_cli(hosting, options, program, home, *args, trusted=True):
    """A launcher-cli build run with its own HOME: (exit status, everything it printed)."""
    command = [program, *args]
    done = subprocess.run(hosting.trusting(*command) if trusted else command,
                          env=cli_env(options, home), capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def installed_version(home):
    state_file = os.path.join(home, STATE)
    return json.load(open(state_file)).get("installedVersion") \
        if os.path.exists(state_file) else None


def window_updates(hosting, options, checks, home, session, text, error_shown):
    """In the window that installed 1.0.0: an update found on 새로고침 and installed; a
    manifest left to expire, which keeps Play and offers no Update; and a deliberate
    rollback, the older build published again under a higher sequence."""
    def refresh():
        session.click("#menu-options")
        wait_for("the options popover", lambda: session.execute(
            "return !document.getElementById('options-panel').hidden"))
        session.click("#refresh-btn-top")

    def install_offered(version, download=None):
        before = len(hosting.requests())
        refresh()
        offered = wait_for("the offer", lambda: text("primary-label") in ("Update", "재시도")
                           and text("primary-label"), timeout=60)
        checks.expect(offered == "Update", f"the window offers Update to {version} (it shows "
                      f"{offered!r}, error {error_shown()!r})")
        if offered != "Update":
            return
        session.click("#primary-btn")
        ended = wait_for("the update to end", lambda: text("primary-label") == "Play" or
                         error_shown(), timeout=180)
        checks.expect(ended is True and installed_version(home) == version,
                      f"the window installs {version} (error {error_shown()!r})")
        if download:
            fetched = [path for _, path, status, _ in hosting.requests()[before:]
                       if path.startswith("/builds/") and status == "200"]
            checks.expect(fetched == [download],
                          f"the window's update downloads {download} alone: {fetched}")

    # Through the patch that publish made from 1.0.0, not the archive.
    hosting.publish("1.1.0", "--sign-key", options.sign_key)
    install_offered("1.1.0", download="/builds/Hosted_1.0.0_to_1.1.0_mac.patch")

    hosting.publish("1.2.0", "--sign-key", options.sign_key, "--expires-in", "1s")
    time.sleep(1.5)
    refresh()
    refusal = wait_for("the refusal", lambda: (error_shown() or "").startswith(
        "manifest 검증에 실패해") and error_shown(), timeout=60)
    checks.expect(refusal.startswith("manifest 검증에 실패해 설치·업데이트를 할 수 없어요.\n"
                                     "integrity: the manifest expired at "),
                  f"the window says the expiry in its own sentence: {refusal!r}")
    action = session.execute("return document.getElementById('primary-btn').dataset.action")
    checks.expect(text("primary-label") == "Play" and action == "play",
                  f"an expired manifest leaves Play and no Update ({text('primary-label')!r}, "
                  f"{action!r})")

    hosting.publish("1.0.0", "--sign-key", options.sign_key)
    install_offered("1.0.0")


def cli_installs_and_refuses(hosting, options, checks, home):
    def cli(*args, trusted=True):
        return run_cli(hosting, options, options.cli, home, *args, trusted=trusted)

    # Outside the namespace the test's authority is trusted by nothing, and the error says so.
    code, out = cli("check", hosting.manifest_url, trusted=False)
    checks.expect(code == 1 and out.startswith(
        f"http: error sending request for url ({hosting.manifest_url})\n"
        "  TLS: the server's certificate is not trusted"),
        "an untrusted certificate is named under the error: " + out)

    code, out = cli("install", hosting.manifest_url)
    checks.expect(code == 0 and "Installed" in out, "installs the signed release over HTTPS: " + out)
    state = json.load(open(os.path.join(home, STATE)))
    checks.expect(state["installedVersion"] == "1.0.0", "launcher.json names version 1.0.0")

    def archive_requests():
        return sum(1 for request in hosting.requests() if request[1].startswith("/builds/"))

    manifest_path = f"{hosting.root}/manifest/morvek-dev.json"
    signed = open(manifest_path, encoding="utf-8").read()
    sequence = json.loads(signed)["sequence"]
    stranger = f"{hosting.scratch}/stranger"
    run(options.publish, "keygen", stranger)
    fetched = archive_requests()
    tampered = [
        ("a changed digest", signed.replace('"sha256": "', '"sha256": "0', 1)),
        ("a changed server name", signed.replace("Hébergé", "Hebergé", 1)),
        ("a changed sequence", signed.replace(f'"sequence": {sequence}',
                                              f'"sequence": {sequence + 1}', 1)),
    ]
    for what, text in tampered:
        checks.expect(text != signed, f"{what} changes the manifest")
        with open(manifest_path, "w", encoding="utf-8") as f:
            f.write(text)
        code, out = cli("install", hosting.manifest_url)
        checks.expect(code == 1 and "integrity: the manifest's signature does not match" in out,
                      f"refuses {what}: {out}")
    hosting.publish("1.0.1", "--sign-key", f"{stranger}/release.key")
    code, out = cli("install", hosting.manifest_url)
    checks.expect(code == 1 and "integrity: the manifest is signed by an unknown key" in out,
                  "refuses a release signed by a key it does not hold: " + out)
    checks.expect(archive_requests() == fetched, "no archive was fetched for a refused release")

    # Signed with openssl and python3 alone; its sequence follows the published one.
    hosting.publish("1.0.2", "--sign-key", options.sign_key)
    public = f"{hosting.scratch}/built-in.pub"
    run("openssl", "pkey", "-in", options.sign_key, "-pubout", "-out", public)
    sign_with_openssl(manifest_path, options.sign_key, public)
    code, out = cli("install", hosting.manifest_url)
    checks.expect(code == 0 and "Installed" in out, "installs a release signed with openssl: " + out)

    # A manifest left to expire: the player keeps Play of what is installed, and no Update.
    hosting.publish("1.0.3", "--sign-key", options.sign_key, "--expires-in", "1s")
    time.sleep(1.5)
    for command in ("check", "status"):
        code, out = cli(command, hosting.manifest_url)
        checks.expect(code == 0 and "Refused    integrity: the manifest expired at " in out
                      and "Offer      Play (no update: the manifest is refused)" in out,
                      f"{command} says the expiry and offers Play of the installed build: {out}")
    code, out = cli("install", hosting.manifest_url)
    checks.expect(code == 1 and "integrity: the manifest expired at" in out
                  and installed_version(home) == "1.0.2",
                  "an expired manifest installs nothing and leaves 1.0.2: " + out)


def cli_rotation(hosting, options, checks, scratch):
    """A key rotation as docs/release-kit.md tells it: a release signed by both keys, which
    launchers holding either key or both install; then one signed by the next key alone,
    which a launcher holding only the old key refuses while keeping Play of what it has."""
    public = {key: os.path.splitext(key)[0] + ".pub"
              for key in (options.sign_key, options.next_sign_key)}
    old_pub, next_pub = public[options.sign_key], public[options.next_sign_key]
    launchers = [("the old key's launcher", options.cli, f"{scratch}/rotation-old"),
                 ("the next key's launcher", options.cli_next_key, f"{scratch}/rotation-next"),
                 ("the launcher holding both", options.cli_both_keys, f"{scratch}/rotation-both")]
    manifest = f"{hosting.root}/manifest/morvek-dev.json"

    def verify(*pems):
        keys = [arg for pem in pems for arg in ("--release-key", pem)]
        done = subprocess.run([options.publish, "verify", *keys, manifest],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    hosting.publish("2.0.0", "--sign-key", options.sign_key, "--sign-key", options.next_sign_key)
    signatures = json.load(open(manifest)).get("signatures", [])
    checks.expect(len(signatures) == 2, f"the rotation's release carries two signatures: {signatures}")
    for pems in ([old_pub], [next_pub], [old_pub, next_pub]):
        code, out = verify(*pems)
        checks.expect(code == 0, f"verify accepts the doubly signed release for {len(pems)} key(s): "
                      + out)
    for name, program, home in launchers:
        code, out = run_cli(hosting, options, program, home, "install", hosting.manifest_url)
        checks.expect(code == 0 and installed_version(home) == "2.0.0",
                      f"{name} installs the release signed by both keys: {out}")

    hosting.publish("2.1.0", "--sign-key", options.next_sign_key)
    code, out = verify(old_pub)
    checks.expect(code == 1 and "integrity: the manifest is signed by an unknown key" in out,
                  "verify says the old key's launchers refuse the next key's release: " + out)
    code, out = verify(next_pub)
    checks.expect(code == 0, "verify accepts the next key's release for its launchers: " + out)
    for name, program, home in launchers:
        code, out = run_cli(hosting, options, program, home, "install", hosting.manifest_url)
        if program == options.cli:
            checks.expect(code == 1 and "integrity: the manifest is signed by an unknown key" in out
                          and installed_version(home) == "2.0.0",
                          f"{name} refuses the next key's release and keeps 2.0.0: {out}")
            code, out = run_cli(hosting, options, program, home, "check", hosting.manifest_url)
            checks.expect("Offer      Play (no update: the manifest is refused)" in out,
                          f"{name} still offers Play: {out}")
        else:
            checks.expect(code == 0 and installed_version(home) == "2.1.0",
                          f"{name} installs the next key's release: {out}")


def cli_fresh_folder_publishes(hosting, options, checks, scratch):
    """Two CI runs, each publishing from a fresh empty folder and uploading: a launcher that
    installed the first accepts the second, and then refuses the first put back."""
    home = f"{scratch}/ci-home"
    first, second = f"{scratch}/ci-run-1", f"{scratch}/ci-run-2"
    hosting.publish("3.0.0", "--sign-key", options.sign_key, out_dir=first)
    hosting.upload(first)
    code, out = run_cli(hosting, options, options.cli, home, "install", hosting.manifest_url)
    checks.expect(code == 0 and installed_version(home) == "3.0.0",
                  "installs the first fresh folder's release: " + out)
    # The default sequence counts seconds: the next run is a second later at least.
    time.sleep(1.1)
    hosting.publish("3.1.0", "--sign-key", options.sign_key, out_dir=second)
    hosting.upload(second)
    code, out = run_cli(hosting, options, options.cli, home, "install", hosting.manifest_url)
    checks.expect(code == 0 and installed_version(home) == "3.1.0",
                  "accepts the second fresh folder's release: " + out)
    hosting.upload(first)
    code, out = run_cli(hosting, options, options.cli, home, "install", hosting.manifest_url)
    checks.expect(code == 1 and " is lower than " in out and installed_version(home) == "3.1.0",
                  "refuses the first fresh folder's release put back: " + out)


def check_site_headers(hosting, checks):
    """What the site file makes nginx answer, beyond what the window needed: a manifest that
    caches revalidate, a missing one the page can read the status of, types, and the
    preflight an engine may send first (this one does not)."""
    preflight = {"Origin": "tavon://localhost", "Access-Control-Request-Method": "GET",
                 "Access-Control-Request-Headers": "cache-control, pragma"}
    cases = [
        ("GET", "/manifest/morvek-dev.json", {}, 200,
         {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-cache",
          "Content-Type": "application/json"}),
        ("GET", "/manifest/absent.json", {}, 404, {"Access-Control-Allow-Origin": "*"}),
        ("OPTIONS", "/manifest/morvek-dev.json", preflight, 204,
         {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "GET, HEAD, OPTIONS",
          "Access-Control-Allow-Headers": "Cache-Control, Pragma"}),
        ("GET", "/builds/Hosted_1.0.0_mac.zip", {}, 200, {"Content-Type": "application/zip"}),
    ]
    context = ssl.create_default_context(cafile=hosting.ca)
    for method, path, headers, status, expected in cases:
        connection = http.client.HTTPSConnection("127.0.0.1", hosting.port, context=context,
                                                 timeout=10)
        connection.request(method, path, headers=dict(headers, **{"User-Agent": TEST_AGENT}))
        response = connection.getresponse()
        response.read()
        got = {name: response.getheader(name) for name in expected}
        checks.expect(response.status == status and got == expected,
                      f"{method} {path} answers {status} with {expected}: {response.status} {got}")
        connection.close()


def check_user_agents(hosting, options, checks):
    """Every request names the launcher: its own as Tavon/{version} ({platform}), the page's
    as the engine's user agent ending in Tavon/{version}."""
    version = run(options.cli, "--version").stdout
    native = re.search(r"^Sends +User-Agent: (.*)$", version, re.M).group(1)
    page = native.split(" (")[0]
    requests = [request for request in hosting.requests() if request[3] != TEST_AGENT]
    for method, path, status, agent in requests:
        if path.startswith("/builds/"):
            checks.expect(agent == native, f"the archive's {method} says {native!r}: {agent!r}")
    # The launcher's own requests all start with its name; the page's are the engine's.
    page_fetches = [agent for method, path, _, agent in requests
                    if method == "GET" and path.startswith("/manifest/")
                    and not agent.startswith("Tavon/")]
    # The window's own update runs the next version's window too.
    pages = [page] + ([f"Tavon/{options.next_version}"] if options.next_version_dir else [])
    if options.launcher:
        checks.expect(bool(page_fetches) and all(
            any(agent.endswith(" " + name) for name in pages) for agent in page_fetches),
            f"the page's manifest fetches keep the engine's user agent and end in one of "
            f"{pages!r}: {page_fetches}")
        checks.expect(any(agent.endswith(" " + page) for agent in page_fetches),
                      f"this version's page fetched the manifest as {page!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--publish", required=True, help="the tavon-publish program")
    parser.add_argument("--cli", required=True, help="launcher-cli, built with the key below")
    parser.add_argument("--sign-key", required=True, help="the private key of a built-in key")
    parser.add_argument("--cli-next-key", required=True,
                        help="launcher-cli built with the next key of a rotation alone")
    parser.add_argument("--cli-both-keys", required=True,
                        help="launcher-cli built with both keys")
    parser.add_argument("--next-sign-key", required=True, help="the next key's private key")
    parser.add_argument("--tool-dir", required=True, help="folder of the ditto stand-in")
    parser.add_argument("--site-conf", required=True,
                        help="the repository's nginx file for a release site")
    parser.add_argument("--launcher", help="the window, a build that allows automation")
    parser.add_argument("--window-manifest-url", help="the manifest address built into it")
    parser.add_argument("--next-version-dir",
                        help="the window's and launcher-cli's next version, for its own update")
    parser.add_argument("--next-version", help="that version's number")
    options = parser.parse_args()

    missing, nginx, unshare = missing_tools(options)
    window_port = None
    if options.launcher:
        built_in = urllib.parse.urlsplit(options.window_manifest_url or "")
        if built_in.scheme != "http" or built_in.hostname != "127.0.0.1" or not built_in.port:
            missing.append("a window built for a local release server")
        window_port = built_in.port
    if missing:
        if os.environ.get("CI") == "true":
            print(f"failed: under CI this check must run; missing {', '.join(missing)}")
            return 1
        print(f"skipped: missing {', '.join(missing)} (scripts/setup.sh --tests)")
        return SKIP

    checks = Checks()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tavon-hosted-") as scratch:
        hosting = Hosting(scratch, options, nginx, unshare)
        hosting.publish("1.0.0", "--sign-key", options.sign_key)
        try:
            hosting.start(window_port)
            if options.launcher:
                window_installs(hosting, options, checks, f"{scratch}/window-home")
            if options.launcher and options.next_version_dir:
                window_updates_itself(hosting, options, checks, scratch)
            check_site_headers(hosting, checks)
            cli_installs_and_refuses(hosting, options, checks, f"{scratch}/cli-home")
            cli_rotation(hosting, options, checks, scratch)
            cli_fresh_folder_publishes(hosting, options, checks, scratch)
            check_user_agents(hosting, options, checks)
        finally:
            hosting.stop()
    print(f"took {time.monotonic() - started:.1f} s")

    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
