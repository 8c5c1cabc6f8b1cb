"""A local release server for the launcher's end-to-end test and benchmark.

Serves a release manifest at /manifest/morvek-dev.json (readable from any origin) and
one build archive, a zip holding a small game script that records what it was started
with. Binds 127.0.0.1 only. Every request path is recorded, so a test can prove that a
refused navigation never reached the network.
"""

import hashlib
import http.server
import io
import json
import os
import threading
import time
import zipfile

MANIFEST_PATH = "/manifest/morvek-dev.json"
ARCHIVE_PATH = "/builds/morvek-dev-0.1.0.zip"
GAME_SERVER = ("127.0.0.1", 7777)


def game_archive(record_file):
    """A zip with an executable game.sh that writes its ticket and argument to record_file."""
    script = (
        "#!/bin/sh\n"
        f"printf '%s\\n%s\\n' \"$MVK_AUTH_TOKEN\" \"$1\" > '{record_file}'\n"
    )
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        entry = zipfile.ZipInfo("game.sh")
        entry.external_attr = 0o100755 << 16
        archive.writestr(entry, script)
        # Incompressible padding, so the download lasts long enough to be seen.
        archive.writestr(zipfile.ZipInfo("data.bin"), os.urandom(384 * 1024), zipfile.ZIP_STORED)
    return buffer.getvalue()


# The one account of the sign-in API this server also answers.
USER, PASSWORD, SESSION, SERVER_TICKET = "tester", "pa\"ss 한", "session-e2e", "server-ticket-e2e"


class ReleaseServer:
    def __init__(self, port, record_file, chunk_delay=0.1):
        self.archive = game_archive(record_file)
        self.chunk_delay = chunk_delay
        self.manifest_status = 200
        # While set, the first manifest reply waits for release_manifest(), so that a test
        # can see the page in its checking state however slowly the machine runs.
        self.hold_first_manifest = False
        self._manifest_released = threading.Event()
        self.requests = []
        base = f"http://127.0.0.1:{port}"
        self.manifest = {
            "project": "Tavon",
            "channel": "dev",
            "latestVersion": "0.1.0",
            "buildId": "100",
            "releasedAt": "2025-03-01T08:15:30Z",
            "client": {
                "mac": {
                    "downloadUrl": base + ARCHIVE_PATH,
                    "sha256": hashlib.sha256(self.archive).hexdigest(),
                    "sizeBytes": len(self.archive),
                    "executable": "game.sh",
                }
            },
            "server": {"name": "Local", "host": GAME_SERVER[0], "port": GAME_SERVER[1]},
            "patchNotesUrl": base + "/notes",
            "knownIssuesUrl": base + "/issues",
            "feedbackUrl": "file:///etc/passwd",
        }
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def release_manifest(self):
        self._manifest_released.set()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def _handler(server):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                if self.path == MANIFEST_PATH:
                    if server.hold_first_manifest:
                        server.hold_first_manifest = False
                        server._manifest_released.wait(timeout=120)
                    body = json.dumps(server.manifest).encode()
                    return self._send(server.manifest_status, "application/json", body)
                if self.path == ARCHIVE_PATH:
                    return self._send(200, "application/zip", server.archive, slowly=True)
                self._send(404, "text/plain", b"not found")

            def do_POST(self):
                server.requests.append(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.path == "/auth/login":
                    if json.loads(body or b"{}") == {"password": PASSWORD, "username": USER}:
                        reply = {"session": SESSION, "username": USER.capitalize()}
                        return self._send(200, "application/json", json.dumps(reply).encode())
                    return self._send(401, "application/json", b'{"error":"invalid_credentials"}')
                if self.path == "/auth/ticket":
                    if self.headers.get("Authorization") == "Bearer " + SESSION and not body:
                        return self._send(200, "application/json",
                                          json.dumps({"ticket": SERVER_TICKET}).encode())
                    return self._send(401, "application/json", b"{}")
                self._send(404, "text/plain", b"not found")

            def _send(self, status, content_type, body, slowly=False):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                step = 16 * 1024 if slowly else len(body) or 1
                for at in range(0, len(body), step):
                    self.wfile.write(body[at : at + step])
                    self.wfile.flush()
                    if slowly:
                        time.sleep(server.chunk_delay)

        return Handler


if __name__ == "__main__":
    import argparse
    import signal

    parser = argparse.ArgumentParser(description="Serve the test release on 127.0.0.1.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", default=os.devnull, help="where the game writes its record")
    options = parser.parse_args()
    with ReleaseServer(options.port, options.record):
        print("serving", flush=True)
        signal.sigwait({signal.SIGINT, signal.SIGTERM})
