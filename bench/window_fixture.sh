# Shared by the window benchmarks (sourced): builds an optimised launcher with start-up marks
# that talks to the end-to-end test's release, served by tavon-devserver, in
# build-bench-window (BUILD_DIR picks another folder); starts an Xvfb display and the server; and measures
# the CPU time and PSS of a process with its descendants (the launcher's WebKit web and
# network processes). With TAVON_BENCH=1 the launcher prints "tavon-bench MARK
# EPOCH-SECONDS" on standard error.
#
# Sets: root, build, port, launcher, scratch, display, home; pids (ended on exit).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench-window}
port=47615

for tool in cmake cc pkg-config Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing (run scripts/setup.sh --tests)" >&2; exit 1; }
done

# ---- build ----
# Configured every time with every setting it needs: a folder that another bench or an
# earlier run configured otherwise (without the window, say) is put right.
cmake -S "$root/backend" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVON_PLATFORM_KEY=mac \
  -DTAVON_BUILD_TESTS=OFF -DTAVON_BUILD_SHELL=ON -DTAVON_BENCH_MARKS=ON \
  -DTAVON_MANIFEST_URL=http://127.0.0.1:$port/manifest/morvek-dev.json \
  -DTAVON_AUTH_BASE_URL=http://127.0.0.1:$port >/dev/null
cmake --build "$build" --target launcher tavon-publish tavon-devserver -j"$(nproc)" >/dev/null
launcher=$build/src/shell/launcher

scratch=$(mktemp -d /tmp/tavon-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3> >(cat >"$scratch/display")
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [[ -s $scratch/display ]] && break; sleep 0.1; done
display=":$(cat "$scratch/display")"

python3 "$root/backend/tests/e2e/dev_release.py" --publish "$build/tavon-publish" \
  --devserver "$build/tavon-devserver" --port "$port" >"$scratch/server.out" &
pids+=($!)
for _ in $(seq 50); do grep -q serving "$scratch/server.out" && break; sleep 0.1; done
grep -q serving "$scratch/server.out" || { echo "$(basename "$0"): tavon-devserver did not start on port $port" >&2; cat "$scratch/server.out" >&2; exit 1; }

# One HOME for every run: a warm-up fills the caches (GStreamer's plug-in registry, fonts),
# as on a player's machine after the first start.
home=$scratch/home
mkdir -p "$home"

pss_of() {  # kB of PSS of one process, 0 when it is gone
  awk '/^Pss:/ {print $2; found=1} END {if (!found) print 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
private_of() {  # kB of memory of one process that no other process shares (USS)
  awk '/^Private_(Clean|Dirty):/ {sum += $2} END {print sum + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
pss_of_tree() {  # kB of PSS of a process and its descendants
  local total=0 p
  for p in "$1" $(descendants "$1"); do total=$((total + $(pss_of "$p"))); done
  echo "$total"
}
cpu_ms_of_tree() {  # CPU time (user + system) used so far by a process and its descendants
  local ticks=0 p fields
  for p in "$1" $(descendants "$1"); do
    fields=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    ticks=$((ticks + $(awk '{print $12 + $13}' <<<"$fields")))
  done
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}
