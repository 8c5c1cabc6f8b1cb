#!/usr/bin/env bash
# Window benchmark: start-up time and memory of the real launcher window under Xvfb.
#
#   bench/window_bench.sh [RUNS]          (default 7 measured runs, after one warm-up)
#
# Needs a benchmark build that talks to the local test release server, for example:
#   cmake -S backend -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVON_PLATFORM_KEY=mac \
#     -DTAVON_BENCH_MARKS=ON -DTAVON_MANIFEST_URL=http://127.0.0.1:47615/manifest/morvek-dev.json
#   cmake --build build-bench --target launcher -j2
# BUILD_DIR picks another build folder (default build-bench). With TAVON_BENCH=1 such a
# build prints "tavon-bench MARK EPOCH-SECONDS" on standard error at DOMContentLoaded,
# when the primary button is first decided, and when the background video plays.
#
# Prints the medians of: time from process start to DOMContentLoaded, to the decided
# button and to the playing video; the CPU time the launcher's processes used until the
# button was decided (on a busy machine a steadier figure than the wall clock);
# proportional set size (PSS) of the launcher's processes together (UI, web
# process, network process) and of each, measured with the video playing; and the size
# of the launcher binary.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
launcher=$build/src/shell/launcher
runs=${1:-7}
[[ -x $launcher ]] || { echo "no launcher at $launcher (see the header of $0)" >&2; exit 1; }
manifest_url=$(grep -o 'TAVON_MANIFEST_URL:STRING=.*' "$build/CMakeCache.txt" | cut -d= -f2)
port=$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$manifest_url")
[[ $port =~ ^[0-9]+$ ]] || { echo "the build's manifest address is not local: $manifest_url" >&2; exit 1; }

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

python3 "$root/backend/tests/e2e/release_server.py" --port "$port" >/dev/null &
pids+=($!)
sleep 0.5

# One HOME for every run: the warm-up fills the caches (GStreamer's plug-in registry,
# fonts), as on a player's machine after the first start.
home=$scratch/home
mkdir -p "$home"

pss_of() {  # kB of PSS of one process, 0 when it is gone
  awk '/^Pss:/ {print $2; found=1} END {if (!found) print 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
cpu_ms_of_tree() {  # CPU time (user + system) used so far by a process and its descendants
  local ticks=0 p fields
  for p in "$1" $(descendants "$1"); do
    fields=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    ticks=$((ticks + $(awk '{print $12 + $13}' <<<"$fields")))
  done
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}
mark_of() { awk -v m="$1" '$1 == "tavon-bench" && $2 == m {print $3; exit}' "$2"; }

one_run() {
  local log=$scratch/run.log start pid dom decided cpu=""
  : >"$log"
  start=$(date +%s.%N)
  DISPLAY=$display HOME=$home TAVON_BENCH=1 "$launcher" 2>"$log" &
  pid=$!
  for _ in $(seq 600); do
    if [[ -z $cpu ]] && grep -q 'tavon-bench primary-decided' "$log"; then cpu=$(cpu_ms_of_tree "$pid"); fi
    grep -q 'tavon-bench video-playing' "$log" && [[ -n $cpu ]] && break
    sleep 0.05
  done
  sleep 3  # the video keeps playing; memory settles
  local ui=0 web=0 net=0 other=0 child name kb
  ui=$(pss_of "$pid")
  for child in $(descendants "$pid"); do
    name=$(cat /proc/"$child"/comm 2>/dev/null || true)
    kb=$(pss_of "$child")
    case $name in
      WebKitWebProces*) web=$((web + kb)) ;;
      WebKitNetworkPr*) net=$((net + kb)) ;;
      *) other=$((other + kb)) ;;
    esac
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  dom=$(mark_of dom-content-loaded "$log")
  decided=$(mark_of primary-decided "$log")
  video=$(mark_of video-playing "$log")
  [[ -n $dom && -n $decided && -n $video ]] || { echo "a run missed its marks:" >&2; cat "$log" >&2; return 1; }
  awk -v s="$start" -v d="$dom" -v p="$decided" -v v="$video" -v u="$ui" -v w="$web" -v n="$net" \
    -v o="$other" -v c="$cpu" 'BEGIN {printf "%.0f %.0f %.0f %d %d %d %d %d\n", (d - s) * 1000,
                          (p - s) * 1000, (v - s) * 1000, c, u, w, n, o}'
}

echo "launcher: $launcher"
echo "warm-up run..."
one_run >/dev/null
format='%-4s %8s %9s %8s %8s %9s %9s %9s %9s\n'
printf "$format" run dom_ms button_ms video_ms cpu_ms ui_kB web_kB net_kB total_kB
results=$scratch/results
for i in $(seq "$runs"); do
  read -r dom decided video cpu ui web net other < <(one_run)
  total=$((ui + web + net + other))
  printf "$format" "$i" "$dom" "$decided" "$video" "$cpu" "$ui" "$web" "$net" "$total"
  echo "$dom $decided $video $cpu $ui $web $net $total" >>"$results"
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
col() { awk -v c="$1" '{print $c}' "$results" | median; }
echo
echo "median of $runs warm runs:"
echo "  process start -> DOMContentLoaded:      $(col 1) ms"
echo "  process start -> primary button decided: $(col 2) ms"
echo "  process start -> background video playing: $(col 3) ms"
echo "  CPU time of the launcher's processes until the button is decided: $(col 4) ms"
echo "  PSS with the video playing: UI $(( $(col 5) / 1024 )) MB, web process $(( $(col 6) / 1024 )) MB," \
     "network process $(( $(col 7) / 1024 )) MB, together $(( $(col 8) / 1024 )) MB"
echo "  (load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
size=$(stat -c %s "$launcher")
stripped=$(strip -o "$scratch/launcher.stripped" "$launcher" && stat -c %s "$scratch/launcher.stripped")
echo "  launcher binary: $((size / 1024)) KiB ($((stripped / 1024)) KiB stripped)"
