"""A minimal W3C WebDriver client over urllib, enough to drive the launcher window."""

import base64
import json
import socket
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Starting the engine and the launcher takes about 15 s on an idle machine and has taken
# over 60 s on two busy cores; the limits only end a wait that is already a failure.
SESSION_TIMEOUT = 240
COMMAND_TIMEOUT = 120


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, driver_url, binary, timeout=SESSION_TIMEOUT):
        self.base = driver_url.rstrip("/")
        capabilities = {
            "capabilities": {
                "alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}
            }
        }
        try:
            reply = self._call("POST", "/session", capabilities, timeout=timeout)
        except WebDriverError as error:
            raise WebDriverError(f"WebKitWebDriver did not start a session with {binary}: {error}")
        self.path = "/session/" + reply["sessionId"]

    def _call(self, method, path, body=None, timeout=COMMAND_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.base + path, data=data, method=method,
            headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response).get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.read().decode(errors='replace')}")
        except (socket.timeout, TimeoutError) as error:
            raise WebDriverError(f"{method} {path}: no answer within {timeout} s ({error})")
        except urllib.error.URLError as error:
            raise WebDriverError(f"{method} {path}: {error.reason}")

    def command(self, method, path, body=None):
        return self._call(method, self.path + path, body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        return found[ELEMENT]

    def click(self, css):
        self.command("POST", f"/element/{self.find(css)}/click", {})

    def screenshot(self):
        return base64.b64decode(self.command("GET", "/screenshot"))

    def quit(self):
        try:
            self._call("DELETE", self.path, timeout=10)
        except (WebDriverError, OSError):
            pass
