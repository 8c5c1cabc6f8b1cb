#!/usr/bin/env bash
# Figures for tavon-devserver under a burst of connections: N clients (default 200) connect
# at once, each sends one request and reads the answer to its end. Prints the time until
# every answer has arrived and the slowest connect; a listen backlog that is too short
# shows as connects that wait for the client's SYN to be sent again (a second or more).
#   bench/devserver_bench.sh [BUILD_DIR] [CLIENTS]   (default: build-tests, 200)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-tests}
clients=${2:-200}

cmake --build "$build_dir" --target tavon-devserver -j2 >/dev/null
root=$(mktemp -d /tmp/tavon-devserver-bench.XXXXXX)
log="$root.log"
"$build_dir/tavon-devserver" --root "$root" --port 0 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$root" "$log"' EXIT
for _ in $(seq 100); do
  grep -q "serving" "$log" && break
  sleep 0.05
done
url=$(sed -n 's/.* at \(http:[^ ]*\)$/\1/p' "$log")
[[ -n "$url" ]] || { cat "$log" >&2; exit 1; }

python3 - "$url" "$clients" <<'PY'
import socket, sys, threading, time
url, clients = sys.argv[1], int(sys.argv[2])
host, port = url.removeprefix("http://").rsplit(":", 1)
port = int(port)
connects, failures = [], []
start = threading.Barrier(clients + 1)

def client():
    start.wait()
    began = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=60) as sock:
            connects.append(time.monotonic() - began)
            sock.sendall(b"GET /manifest/none.json HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            while sock.recv(65536):
                pass
    except OSError as error:
        failures.append(str(error))

threads = [threading.Thread(target=client) for _ in range(clients)]
for thread in threads:
    thread.start()
began = time.monotonic()
start.wait()
for thread in threads:
    thread.join()
total = time.monotonic() - began
connects.sort()
slow = sum(1 for c in connects if c >= 0.9)
print(f"{clients} connections: all answered in {total:.2f} s; "
      f"connect median {connects[len(connects) // 2] * 1000:.1f} ms, "
      f"slowest {connects[-1] * 1000:.0f} ms, {slow} waited a second or more; "
      f"{len(failures)} failed")
PY
