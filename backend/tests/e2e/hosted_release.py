"""A release published by tavon-publish, served as plain static files by nginx over HTTPS,
installed through launcher-cli: once as published, and refused once its manifest is
changed or re-signed by a key the launcher does not hold.

nginx runs as this test's own child (no daemon, one process) on a free loopback port, with
a certificate from a certificate authority made for the run. launcher-cli trusts that
authority the way a player's launcher trusts a public one: through the system's bundle,
which the test replaces in a mount namespace of launcher-cli's own.

A second release is signed with openssl and python3 alone, as docs/release-kit.md shows,
and installed too.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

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
    types {{ application/json json; application/zip zip; }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {dir}/server.crt;
        ssl_certificate_key {dir}/server.key;
        root {root};
        location /manifest/ {{ add_header Cache-Control "no-cache"; }}
    }}
}}
"""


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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--publish", required=True, help="the tavon-publish program")
    parser.add_argument("--cli", required=True, help="launcher-cli, built with the key below")
    parser.add_argument("--sign-key", required=True, help="the private key of a built-in key")
    parser.add_argument("--tool-dir", required=True, help="folder of the ditto stand-in")
    options = parser.parse_args()

    nginx = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")
    unshare = next((candidate for candidate in (["unshare", "-r", "-m"], ["unshare", "-m"])
                    if subprocess.run(candidate + ["true"], capture_output=True).returncode == 0),
                   None)
    missing = [name for name, found in (("nginx", nginx), ("openssl", shutil.which("openssl")),
                                        ("a mount namespace (unshare -m)", unshare)) if not found]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"failed: under CI this check must run; missing {', '.join(missing)}")
            return 1
        print(f"skipped: missing {', '.join(missing)} (scripts/setup.sh --tests)")
        return SKIP

    failures = []

    def expect(condition, what):
        print(("ok      " if condition else "FAILED  ") + what, flush=True)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="tavon-hosted-") as scratch:
        ca = make_authority(scratch)
        # The system's authorities and the test's: only launcher-cli sees this bundle.
        bundle = f"{scratch}/bundle.crt"
        with open(bundle, "w") as out:
            for part in (SYSTEM_BUNDLE, ca):
                if os.path.exists(part):
                    out.write(open(part).read() + "\n")
        port = free_port()
        base = f"https://127.0.0.1:{port}"
        root = f"{scratch}/release"
        build = f"{scratch}/build"
        os.makedirs(f"{build}/Game.app/Contents/MacOS")
        program = f"{build}/Game.app/Contents/MacOS/Game"
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)

        def publish(version, *extra):
            run(options.publish, "--project", "Hosted", "--channel", "live", "--version", version,
                "--build-id", "b-" + version, "--executable", "Game.app",
                "--server-name", "Hébergé 서버", "--server-host", "127.0.0.1",
                "--server-port", "7777", "--base-url", base, *extra, build, root)

        publish("1.0.0", "--sign-key", options.sign_key)

        with open(f"{scratch}/nginx.conf", "w") as conf:
            conf.write(NGINX_CONF.format(dir=scratch, port=port, root=root))
        server = subprocess.Popen([nginx, "-p", scratch, "-e", f"{scratch}/error.log",
                                   "-c", f"{scratch}/nginx.conf"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while socket.socket().connect_ex(("127.0.0.1", port)) != 0:
                if server.poll() is not None or time.monotonic() > deadline:
                    print("failed: nginx did not start: " + server.stderr.read().decode())
                    return 1
                time.sleep(0.05)

            home = f"{scratch}/home"
            os.makedirs(home)
            env = dict(os.environ, HOME=home,
                       PATH=options.tool_dir + os.pathsep + os.environ.get("PATH", ""))

            def install():
                script = ('mount --bind "$1" "$2" && shift 2 && exec "$@"')
                done = subprocess.run(unshare + ["sh", "-c", script, "sh", bundle, SYSTEM_BUNDLE,
                                                 options.cli, "install",
                                                 f"{base}/manifest/morvek-dev.json"],
                                      env=env, capture_output=True, text=True)
                return done.returncode, done.stdout + done.stderr

            def archive_requests():
                with open(f"{scratch}/access.log") as log:
                    return sum(1 for line in log if "/builds/" in line)

            code, out = install()
            expect(code == 0 and "Installed" in out, "installs the signed release over HTTPS: " + out)
            state = json.load(open(f"{home}/Library/Application Support/com.tavon.launcher/launcher.json"))
            expect(state["installedVersion"] == "1.0.0", "launcher.json names version 1.0.0")

            manifest_path = f"{root}/manifest/morvek-dev.json"
            signed = open(manifest_path, encoding="utf-8").read()
            sequence = json.loads(signed)["sequence"]
            stranger = f"{scratch}/stranger"
            run(options.publish, "keygen", stranger)
            fetched = archive_requests()
            tampered = [
                ("a changed digest", signed.replace('"sha256": "', '"sha256": "0', 1)),
                ("a changed server name", signed.replace("Hébergé", "Hebergé", 1)),
                ("a changed sequence", signed.replace(f'"sequence": {sequence}',
                                                      f'"sequence": {sequence + 1}', 1)),
            ]
            for what, text in tampered:
                expect(text != signed, f"{what} changes the manifest")
                with open(manifest_path, "w", encoding="utf-8") as f:
                    f.write(text)
                code, out = install()
                expect(code == 1 and "integrity: the manifest's signature does not match" in out,
                       f"refuses {what}: {out}")
            publish("1.0.1", "--sign-key", f"{stranger}/release.key")
            code, out = install()
            expect(code == 1 and "integrity: the manifest is signed by an unknown key" in out,
                   "refuses a release signed by a key it does not hold: " + out)
            expect(archive_requests() == fetched, "no archive was fetched for a refused release")

            # Signed with openssl and python3 alone; its sequence follows the published one.
            publish("1.0.2", "--sign-key", options.sign_key)
            public = f"{scratch}/built-in.pub"
            run("openssl", "pkey", "-in", options.sign_key, "-pubout", "-out", public)
            sign_with_openssl(manifest_path, options.sign_key, public)
            code, out = install()
            expect(code == 0 and "Installed" in out, "installs a release signed with openssl: " + out)
        finally:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
