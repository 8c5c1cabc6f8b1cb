"""The release the end-to-end test and the window benchmark run against.

A small game is packed by tavon-publish into a release folder and served, with the sign-in
API, by tavon-devserver on 127.0.0.1: the same tools a developer runs (scripts/run.sh).
The game is a script that records the ticket and argument it was started with.
A launcher built with release keys installs only signed releases: given a private key
(sign_key, or the TAVON_RELEASE_SIGNING_KEY variable), the release is signed with it.
"""

import json
import os
import re
import signal
import subprocess
import time

GAME_SERVER = ("127.0.0.1", 7777)
# The one account; the page shows the name as the server spells it.
USER, PASSWORD = "Tester", "pa\"ss 한"
MANIFEST = "manifest/morvek-dev.json"


def write_game(folder, record_file):
    """A build holding an executable game.sh that writes its ticket and argument to record_file."""
    os.makedirs(folder)
    game = os.path.join(folder, "game.sh")
    with open(game, "w") as script:
        script.write("#!/bin/sh\n"
                     f"printf '%s\\n%s\\n' \"$MVK_AUTH_TOKEN\" \"$1\" > '{record_file}'\n")
    os.chmod(game, 0o755)


class DevRelease:
    """tavon-devserver serving a freshly published game on `port`, for a `with` block."""

    def __init__(self, publish, devserver, port, scratch, record_file=os.devnull,
                 sign_key=None):
        self.devserver = devserver
        self.port = port
        self.scratch = scratch
        self.root = os.path.join(scratch, "release")
        self.log_path = os.path.join(scratch, "devserver.log")
        self.process = None
        base = f"http://127.0.0.1:{port}"
        build = os.path.join(scratch, "build")
        write_game(build, record_file)
        sign_key = sign_key or os.environ.get("TAVON_RELEASE_SIGNING_KEY")
        signing = ["--sign-key", sign_key] if sign_key else []
        subprocess.run([publish, *signing, "--project", "Tavon", "--channel", "dev", "--version", "0.1.0",
                        "--build-id", "100", "--executable", "game.sh",
                        "--server-name", "Local", "--server-host", GAME_SERVER[0],
                        "--server-port", str(GAME_SERVER[1]), "--base-url", base,
                        "--patch-notes-url", base + "/notes",
                        "--known-issues-url", base + "/issues",
                        # A link with a scheme the shell refuses to open.
                        "--feedback-url", "file:///etc/passwd",
                        build, self.root], check=True, stdout=subprocess.DEVNULL)
        self.users = os.path.join(scratch, "users.txt")
        with open(self.users, "w") as users:
            subprocess.run([devserver, "--hash-password", USER], input=PASSWORD + "\n",
                           text=True, stdout=users, check=True)

    def __enter__(self):
        out = os.path.join(self.scratch, "devserver.out")
        with open(out, "w") as stdout, open(self.log_path, "w") as stderr:
            self.process = subprocess.Popen(
                [self.devserver, "--root", self.root, "--port", str(self.port),
                 "--users", self.users], stdout=stdout, stderr=stderr)
        deadline = time.monotonic() + 10
        while "serving" not in open(out).read():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise RuntimeError(f"tavon-devserver did not start on port {self.port}: "
                                   + open(self.log_path).read())
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.release()  # a stopped process would not act on the signal
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def hold(self):
        """Stops the server: connections wait in the kernel's queue, unanswered, until
        release(). So a test can see a state that lasts only while a request is open,
        however fast or slow the machine."""
        self.process.send_signal(signal.SIGSTOP)

    def release(self):
        self.process.send_signal(signal.SIGCONT)

    def strip_signatures(self):
        """Later manifest requests get the manifest without its signatures: what a launcher
        with release keys refuses."""
        path = os.path.join(self.root, MANIFEST)
        with open(path, encoding="utf-8") as file:
            manifest = json.load(file)
        manifest.pop("signatures", None)
        with open(path, "w", encoding="utf-8") as file:
            json.dump(manifest, file, ensure_ascii=False)

    def withdraw_manifest(self):
        """Later manifest requests get 404."""
        os.remove(os.path.join(self.root, MANIFEST))

    def requests(self):
        """(method, path, status) of each request answered so far, from the server's log."""
        with open(self.log_path) as log:
            return [(m[1], m[2], int(m[3])) for m in
                    re.finditer(r"^tavon-devserver: (\S+) (\S+) (\d+) \d+$", log.read(), re.M)]


if __name__ == "__main__":
    import argparse
    import tempfile

    parser = argparse.ArgumentParser(description="Publish the test game and serve it on 127.0.0.1.")
    parser.add_argument("--publish", required=True, help="the tavon-publish program")
    parser.add_argument("--devserver", required=True, help="the tavon-devserver program")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--sign-key", help="private key to sign the release with")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tavon-release-") as scratch:
        with DevRelease(options.publish, options.devserver, options.port, scratch,
                        sign_key=options.sign_key):
            # Blocked only now: the server would inherit the mask and hold back its own stop.
            stops = {signal.SIGINT, signal.SIGTERM}
            signal.pthread_sigmask(signal.SIG_BLOCK, stops)
            print("serving", flush=True)
            signal.sigwait(stops)
