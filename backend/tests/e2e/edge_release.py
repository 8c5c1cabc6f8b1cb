"""A release folder behind an edge cache, as a studio with many players hosts it: nginx
serves the folder with the repository's site file (backend/tools/nginx/tavon-release.conf)
as it is, and Varnish stands in front of it with its built-in behaviour (its VCL names the
origin and nothing else), as a CDN or a caching proxy would. Players reach the release
through the edge only:

- the headers each kind of file gets there: the manifest and the launcher's feed revalidated
  (an unchanged one a 304), archives and patches kept a year, the page's header where it
  reads;
- players install 1.0.0, the real window once among them; the archive's later downloads are
  the edge's (hits in its counters, an Age header) and the origin served it once;
- 2.0.0 is published and the next check offers it at once;
- --replace-archive: the new bytes under a new address, which a player behind the edge that
  cached the old bytes installs with no integrity failure;
- a manifest left to expire, then re-signed (a new expiry, the same release): the next
  check through the edge takes the re-signed one.

Plain HTTP on loopback: the edge is what is tested here, TLS is hosted_release's. The
window's manifest address is fixed when it is built (http://127.0.0.1:PORT/..., the test
build's), so the edge listens on that port, which launcher_e2e and hosted_release share (CTest
runs one at a time).

A tool it needs that is missing fails the test.
"""

import argparse
import http.client
import json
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
from hosted_release import ACCESS_LINE, Checks, cli_env, installed_version, run  # noqa: E402
from launcher_e2e import (children, close_window, free_port, start_display,  # noqa: E402
                          stop_window_tools, wait_for)
from webdriver import Session  # noqa: E402

WINDOW_TOOLS = ("Xvfb", "WebKitWebDriver")
STATE = "Library/Application Support/com.tavon.launcher/launcher.json"
YEAR = "public, max-age=31536000, immutable"

# The origin: the test's own nginx, its server block holding only what a studio's holds
# besides the included file.
ORIGIN_CONF = """\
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
        listen 127.0.0.1:{port};
        root {root};
        include {site};
    }}
}}
"""

# The edge: where the origin is, and nothing else; Varnish's built-in VCL does the rest.
EDGE_VCL = """\
vcl 4.1;

backend origin {{
    .host = "127.0.0.1";
    .port = "{port}";
}}
"""


def find_program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def wait_listening(port, process, what, timeout=30):
    deadline = time.monotonic() + timeout
    while socket.socket().connect_ex(("127.0.0.1", port)) != 0:
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start; see its log")
        time.sleep(0.05)


class Edge:
    """The release folder, nginx serving it and Varnish in front of it."""

    def __init__(self, scratch, options, programs, edge_port):
        self.scratch = scratch
        self.options = options
        self.programs = programs
        self.origin_port = free_port()
        self.port = edge_port or free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.manifest_url = f"{self.base}/manifest/morvek-dev.json"
        self.root = f"{scratch}/release"
        self.build = f"{scratch}/build"
        program = f"{self.build}/Game.app/Contents/MacOS/Game"
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        self.level("level 1\n")
        self.processes = []

    def level(self, text):
        """The build's data file: what tells one build's bytes from another's."""
        with open(f"{self.build}/data.txt", "w") as f:
            f.write(text)

    def publish(self, version, *extra):
        return run(self.options.publish, "--project", "Edge", "--channel", "live",
                   "--version", version, "--build-id", "b-" + version, "--executable", "Game.app",
                   "--server-name", "Edge", "--server-host", "127.0.0.1", "--server-port", "7777",
                   "--base-url", self.base, "--sign-key", self.options.sign_key, *extra,
                   self.build, self.root)

    def manifest(self):
        with open(f"{self.root}/manifest/morvek-dev.json", encoding="utf-8") as f:
            return json.load(f)

    def start(self):
        with open(f"{self.scratch}/nginx.conf", "w") as conf:
            conf.write(ORIGIN_CONF.format(dir=self.scratch, port=self.origin_port, root=self.root,
                                          site=os.path.abspath(self.options.site_conf)))
        with open(f"{self.scratch}/edge.vcl", "w") as vcl:
            vcl.write(EDGE_VCL.format(port=self.origin_port))
        with open(f"{self.scratch}/nginx.out", "w") as log:
            self.processes.append(subprocess.Popen(
                [self.programs["nginx"], "-p", self.scratch, "-e", f"{self.scratch}/error.log",
                 "-c", f"{self.scratch}/nginx.conf"], stdout=log, stderr=log))
        wait_listening(self.origin_port, self.processes[-1], "nginx")
        # In the foreground, as this test's child; its working folder in the scratch folder.
        with open(f"{self.scratch}/varnish.out", "w") as log:
            self.processes.append(subprocess.Popen(
                [self.programs["varnishd"], "-F", "-a", f"127.0.0.1:{self.port}", "-T", "none",
                 "-f", f"{self.scratch}/edge.vcl", "-n", f"{self.scratch}/varnish",
                 "-s", "malloc,64m"], stdout=log, stderr=log))
        # Varnish compiles its VCL first: slow on a busy machine.
        wait_listening(self.port, self.processes[-1], "varnishd", timeout=120)

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []

    def logs(self):
        return "".join(open(f"{self.scratch}/{name}").read()
                       for name in ("nginx.out", "error.log", "varnish.out")
                       if os.path.exists(f"{self.scratch}/{name}"))

    def origin_fetches(self, path):
        """How many times the origin answered GET `path` (the edge asks with GET only)."""
        with open(f"{self.scratch}/access.log") as log:
            return sum(1 for match in map(ACCESS_LINE.search, log)
                       if match and match.group("method") == "GET" and match.group("path") == path)

    def hits(self):
        """The edge's count of requests it answered from its cache."""
        out = run(self.programs["varnishstat"], "-n", f"{self.scratch}/varnish", "-1",
                  "-f", "MAIN.cache_hit").stdout
        return int(re.search(r"^MAIN\.cache_hit\s+(\d+)", out, re.M).group(1))

    def request(self, method, path, headers=None):
        """(status, headers, body) of a request through the edge."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()


def archive_path(edge):
    """The path of the archive the manifest names now."""
    return urllib.parse.urlsplit(edge.manifest()["client"]["mac"]["downloadUrl"]).path


def cli(edge, options, home, *args):
    """launcher-cli with its own HOME, against the edge: (exit status, what it printed)."""
    done = subprocess.run([options.cli, *args, edge.manifest_url], env=cli_env(options, home),
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def window_installs(edge, options, checks, home):
    """The real window, with a fresh HOME, its built-in address answered by the edge: it
    offers Install and installs."""
    env = dict(cli_env(options, home), TAVON_AUTOMATION="1", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    xvfb, env["DISPLAY"] = start_display()
    driver = session = None
    try:
        driver_port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        checks.expect(decided == "Install", f"the window offers Install through the edge (it "
                      f"shows {decided!r}, error {error_shown()!r})")
        if decided == "Install":
            session.click("#primary-btn")
            ended = wait_for("the install to end", lambda: text("primary-label") == "Play" or
                             error_shown(), timeout=180)
            checks.expect(ended is True and installed_version(home) == "1.0.0",
                          f"the window installs 1.0.0 through the edge (error {error_shown()!r})")
        close_window(session, launcher, timeout=30)
        session = None
    finally:
        stop_window_tools(session, driver, xvfb)


def players_share_the_edge(edge, options, checks, scratch):
    """Players install 1.0.0: the first download fills the edge, the others are its hits,
    and the origin serves the archive once."""
    archive = archive_path(edge)
    for player in ("player-a", "player-b"):
        hits, fetched = edge.hits(), edge.origin_fetches(archive)
        code, out = cli(edge, options, f"{scratch}/{player}", "install")
        checks.expect(code == 0 and installed_version(f"{scratch}/{player}") == "1.0.0",
                      f"{player} installs 1.0.0 through the edge: {out}")
        if fetched:
            checks.expect(edge.hits() > hits, f"{player}'s download is a hit of the edge "
                          f"({hits} hits before, {edge.hits()} after)")
    status, headers, _ = edge.request("GET", archive)
    checks.expect(status == 200 and headers["Age"] is not None
                  and len(headers["X-Varnish"].split()) == 2,
                  f"the edge answers the archive from its cache (Age {headers['Age']!r}, "
                  f"X-Varnish {headers['X-Varnish']!r})")
    checks.expect(edge.origin_fetches(archive) == 1,
                  f"the origin served {archive} once: {edge.origin_fetches(archive)} times")


def headers_by_kind(edge, checks):
    """What each kind of file carries through the edge, printed for the record. Publish
    writes the manifest and archives; the other kinds are stand-ins at their places."""
    stand_ins = {
        "builds/Edge_0.9.0_to_1.0.0_mac.patch": b"patch",
        "builds/Edge_1.0.0_mac.zip.json": b'{"version": "1.0.0"}',
        "launcher/feed.json": b'{"version": "1.0.0"}',
        "launcher/Tavon_1.0.0_mac.zip": b"launcher",
    }
    for name, content in stand_ins.items():
        os.makedirs(os.path.dirname(f"{edge.root}/{name}"), exist_ok=True)
        if not os.path.exists(f"{edge.root}/{name}"):
            with open(f"{edge.root}/{name}", "wb") as f:
                f.write(content)

    page = {"Access-Control-Allow-Origin": "*"}
    revalidated = {"Cache-Control": "no-cache"}
    preflight = {"Origin": "tavon://localhost", "Access-Control-Request-Method": "GET",
                 "Access-Control-Request-Headers": "cache-control, pragma"}
    # (kind, method, path, request headers, status, headers expected, headers that must be there)
    cases = [
        ("manifest", "GET", "/manifest/morvek-dev.json", {}, 200,
         dict(revalidated, **page, **{"Content-Type": "application/json"}),
         ("ETag", "Last-Modified")),
        ("manifest preflight", "OPTIONS", "/manifest/morvek-dev.json", preflight, 204,
         dict(page, **{"Access-Control-Allow-Headers": "Cache-Control, Pragma"}), ()),
        ("archive", "GET", archive_path(edge), {}, 200,
         {"Cache-Control": YEAR, "Content-Type": "application/zip"}, ("ETag", "Age")),
        ("patch", "GET", "/builds/Edge_0.9.0_to_1.0.0_mac.patch", {}, 200,
         {"Cache-Control": YEAR}, ("ETag",)),
        ("archive record", "GET", "/builds/Edge_1.0.0_mac.zip.json", {}, 200,
         dict(revalidated, **{"Content-Type": "application/json"}), ("ETag",)),
        ("launcher feed", "GET", "/launcher/feed.json", {}, 200,
         dict(revalidated, **page, **{"Content-Type": "application/json"}),
         ("ETag", "Last-Modified")),
        ("launcher archive", "GET", "/launcher/Tavon_1.0.0_mac.zip", {}, 200,
         {"Cache-Control": YEAR}, ("ETag",)),
    ]
    shown = ("Cache-Control", "Access-Control-Allow-Origin", "Content-Type", "ETag",
             "Last-Modified", "Age", "X-Varnish")
    for kind, method, path, request_headers, status, expected, present in cases:
        got_status, headers, _ = edge.request(method, path, request_headers)
        got = {name: headers[name] for name in expected}
        missing = [name for name in present if headers[name] is None]
        checks.expect(got_status == status and got == expected and not missing,
                      f"{kind}: {method} {path} answers {status} with {expected} and "
                      f"{', '.join(present) or 'nothing else'}: {got_status} {got}, "
                      f"missing {missing}")
        print(f"  {kind:18} {got_status} " + "; ".join(
            f"{name}: {headers[name]}" for name in shown if headers[name] is not None))

    # An unchanged manifest or feed costs a 304 without its body.
    for path in ("/manifest/morvek-dev.json", "/launcher/feed.json"):
        _, headers, _ = edge.request("GET", path)
        for validator, condition in (("ETag", "If-None-Match"),
                                     ("Last-Modified", "If-Modified-Since")):
            status, _, body = edge.request("GET", path, {condition: headers[validator]})
            checks.expect(status == 304 and body == b"",
                          f"{path} with {condition} answers 304: {status}")


def update_offered_at_once(edge, options, checks, scratch):
    home = f"{scratch}/player-a"
    edge.publish("2.0.0")
    code, out = cli(edge, options, home, "check")
    checks.expect(code == 0 and "Offer      Update 1.0.0 → 2.0.0" in out,
                  "the next check through the edge offers 2.0.0: " + out)
    # The whole archive, which the edge keeps, rather than the patch from 1.0.0.
    code, out = cli(edge, options, home, "install", "--full")
    checks.expect(code == 0 and installed_version(home) == "2.0.0",
                  "player-a installs 2.0.0 through the edge: " + out)
    checks.expect(edge.origin_fetches(archive_path(edge)) == 1,
                  "the edge fetched the 2.0.0 archive from the origin once")


def replaced_archive_installs(edge, options, checks, scratch):
    """2.0.0's archive, cached by the edge, replaced by other bytes: a player behind the edge
    gets the new bytes, checked against the manifest's digest."""
    home = f"{scratch}/player-b"
    old_path = archive_path(edge)
    old_bytes = open(edge.root + old_path, "rb").read()
    _, headers, _ = edge.request("GET", old_path)
    checks.expect(len(headers["X-Varnish"].split()) == 2,
                  f"the edge holds {old_path} before the replacement")
    edge.level("level 1, replaced\n")
    edge.publish("2.0.0", "--replace-archive")
    new_path = archive_path(edge)
    checks.expect(new_path != old_path and open(edge.root + old_path, "rb").read() == old_bytes,
                  f"the new bytes go to a new address ({new_path}), the old file is as it was")
    code, out = cli(edge, options, home, "install", "--full")
    installed = json.load(open(f"{home}/{STATE}"))
    data = open(f"{installed['installPath']}/data.txt").read() if code == 0 else None
    checks.expect(code == 0 and "integrity" not in out and data == "level 1, replaced\n",
                  f"player-b installs the replaced bytes through the edge ({data!r}): {out}")


def resigned_manifest_reaches_players(edge, options, checks, scratch):
    """The release left to expire, then published again with a new expiry: the next check
    through the edge takes the re-signed manifest, and the origin was asked each time."""
    home = f"{scratch}/player-b"
    path = "/manifest/morvek-dev.json"
    edge.publish("2.0.0", "--expires-in", "1s")
    time.sleep(1.5)
    code, out = cli(edge, options, home, "check")
    checks.expect("Refused    integrity: the manifest expired at " in out,
                  "the expired manifest is refused through the edge: " + out)
    edge.publish("2.0.0")
    asked = edge.origin_fetches(path)
    code, out = cli(edge, options, home, "check")
    checks.expect(code == 0 and "Refused" not in out and "Offer      Play\n" in out,
                  "the re-signed manifest reaches the player at once: " + out)
    checks.expect(edge.origin_fetches(path) == asked + 1,
                  "the edge asked the origin for the manifest again")
    _, _, body = edge.request("GET", path)
    checks.expect(json.loads(body) == edge.manifest(), "the edge serves the manifest as published")


def missing_tools(options):
    programs = {name: find_program(name) for name in ("nginx", "varnishd", "varnishstat")}
    tools = list(programs) + (list(WINDOW_TOOLS) if options.launcher else [])
    return [tool for tool in tools if not (programs.get(tool) or find_program(tool))], programs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--publish", required=True, help="the tavon-publish program")
    parser.add_argument("--cli", required=True, help="launcher-cli, built with the key below")
    parser.add_argument("--sign-key", required=True, help="the private key of a built-in key")
    parser.add_argument("--tool-dir", required=True, help="folder of the ditto stand-in")
    parser.add_argument("--site-conf", required=True,
                        help="the repository's nginx file for a release site")
    parser.add_argument("--launcher", help="the window, a build that allows automation")
    parser.add_argument("--window-manifest-url", help="the manifest address built into it")
    options = parser.parse_args()

    missing, programs = missing_tools(options)
    edge_port = None
    if options.launcher:
        built_in = urllib.parse.urlsplit(options.window_manifest_url or "")
        if built_in.scheme != "http" or built_in.hostname != "127.0.0.1" or not built_in.port:
            missing.append("a window built for a local release server")
        edge_port = built_in.port
    if missing:
        print(f"failed: missing {', '.join(missing)} (scripts/setup.sh --tests installs them)")
        return 1

    checks = Checks()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tavon-edge-") as scratch:
        # Varnish reads its VCL and works in its folder as its own users.
        os.chmod(scratch, 0o755)
        edge = Edge(scratch, options, programs, edge_port)
        edge.publish("1.0.0")
        try:
            edge.start()
            if options.launcher:
                window_installs(edge, options, checks, f"{scratch}/window-home")
            players_share_the_edge(edge, options, checks, scratch)
            headers_by_kind(edge, checks)
            update_offered_at_once(edge, options, checks, scratch)
            replaced_archive_installs(edge, options, checks, scratch)
            resigned_manifest_reaches_players(edge, options, checks, scratch)
        finally:
            edge.stop()
            if checks.failures:
                print(edge.logs())
    print(f"took {time.monotonic() - started:.1f} s")

    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
