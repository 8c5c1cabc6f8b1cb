#!/usr/bin/env bash
# Window benchmark: start-up time, CPU and memory of the real launcher window under Xvfb,
# beside a bare GTK window with a WebKitGTK view (bench/bare_view.c), the web engine's
# own floor. Runs of the two alternate, so both see the same machine; on a shared
# machine the ratios between them are the figures to trust, not the absolute times.
#
#   bench/window_bench.sh [RUNS]          (default 7 measured pairs, after one warm-up pair)
#
# Builds what it needs (the packages of scripts/setup.sh must be installed): an optimised
# launcher with start-up marks that talks to the end-to-end test's release, served by
# tavon-devserver, in build-bench-window (BUILD_DIR picks another folder), and the bare view beside
# it. With TAVON_BENCH=1 both print "tavon-bench MARK EPOCH-SECONDS" on standard error.
#
# ENGINE_ENV (default WEBKIT_DISABLE_DMABUF_RENDERER=1, which only helps under Xvfb) is
# given to both programs, never shipped.
#
# Prints the median time from process start to each mark for both, then: the launcher's
# decided button over the bare view's first paint; the CPU time of the launcher's
# processes until the button is decided minus the bare view's until it painted; the PSS
# of the launcher's processes with the video playing minus the bare view's; each the
# median over the pairs. PSS is also taken at the decided button (the bare view: at its
# first paint), before the video plays, to show what the video's player holds.
set -euo pipefail

runs=${1:-7}
engine_env=${ENGINE_ENV-WEBKIT_DISABLE_DMABUF_RENDERER=1}
# shellcheck source=bench/window_fixture.sh
source "$(dirname "$0")/window_fixture.sh"

bare=$build/bare_view
if [[ ! -x $bare || $root/bench/bare_view.c -nt $bare ]]; then
  # shellcheck disable=SC2046  # pkg-config's flags are words
  ${CC:-cc} -O2 -Wall -Wextra "$root/bench/bare_view.c" -o "$bare" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

# The bare view's one-line page comes over HTTP from a local server, as a browser would
# get a page: the launcher's page, too, makes the engine start its network process.
page_port=$((port + 1))
mkdir -p "$scratch/page"
echo '<!doctype html><p>Hello.</p>' >"$scratch/page/index.html"
python3 -m http.server --bind 127.0.0.1 --directory "$scratch/page" "$page_port" \
  >"$scratch/page.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $page_port), 1)" 2>/dev/null && break
  sleep 0.1
done
bare_url=http://127.0.0.1:$page_port/index.html

# one_run KIND PROGRAM [ARG...]: appends "KIND MARK MS" lines (marks in ms after the start, then
# cpu_ms, ui_kB, web_kB, net_kB, total_kB) to $scratch/marks.
one_run() {
  local kind=$1 program=$2 log=$scratch/run.log start pid cpu="" decided_kb=0 done_mark=primary-decided
  shift 2
  [[ $kind == bare ]] && done_mark=first-paint
  : >"$log"
  start=$(date +%s.%N)
  # shellcheck disable=SC2086  # ENGINE_ENV is a list of assignments
  env DISPLAY="$display" HOME="$home" TAVON_BENCH=1 NO_AT_BRIDGE=1 $engine_env "$program" "$@" 2>"$log" &
  pid=$!
  for _ in $(seq 600); do
    if [[ -z $cpu ]] && grep -q "tavon-bench $done_mark " "$log"; then
      cpu=$(cpu_ms_of_tree "$pid")
      decided_kb=$(pss_of_tree "$pid")
    fi
    if [[ -n $cpu ]] && { [[ $kind == bare ]] || grep -q 'tavon-bench video-playing' "$log"; }; then break; fi
    sleep 0.05
  done
  sleep 3  # the video keeps playing; memory settles
  local ui web=0 net=0 other=0 child name kb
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
  [[ -n $cpu ]] || { echo "window_bench: a $kind run never reached $done_mark:" >&2; cat "$log" >&2; return 1; }
  awk -v k="$kind" -v s="$start" '$1 == "tavon-bench" && !seen[$2]++ {printf "%s %s %.0f\n", k, $2, ($3 - s) * 1000}' "$log"
  printf '%s cpu_ms %d\n%s decided_kB %d\n%s ui_kB %d\n%s web_kB %d\n%s net_kB %d\n%s total_kB %d\n' \
    "$kind" "$cpu" "$kind" "$decided_kb" "$kind" "$ui" "$kind" "$web" "$kind" "$net" "$kind" $((ui + web + net + other))
}

echo "launcher: $launcher"
echo "bare view: $bare $bare_url"
echo "engine environment for both: ${engine_env:-none}"
echo "warm-up pair..."
one_run launcher "$launcher" >/dev/null
one_run bare "$bare" "$bare_url" >/dev/null
marks=$scratch/marks
: >"$marks"
for i in $(seq "$runs"); do
  # Alternate which goes first, so neither always follows the other's exit.
  if ((i % 2)); then order=(launcher bare); else order=(bare launcher); fi
  for kind in "${order[@]}"; do
    program=("$launcher")
    [[ $kind == bare ]] && program=("$bare" "$bare_url")
    one_run "$kind" "${program[@]}" | sed "s/^/$i /" >>"$marks"
  done
  awk -v i="$i" '$1 == i && ($3 == "primary-decided" || $3 == "first-paint" || $3 == "cpu_ms" || $3 == "total_kB") {
         printf "%s %s=%s ", $2, $3, $4} END {print ""}' "$marks" | sed "s/^/pair $i: /"
done

python3 - "$marks" "$runs" <<'EOF'
import statistics, sys
from collections import defaultdict

path, runs = sys.argv[1], int(sys.argv[2])
values = defaultdict(dict)  # (kind, mark) -> {pair: value}
for line in open(path):
    pair, kind, mark, value = line.split()
    values[(kind, mark)][int(pair)] = float(value)

def median(kind, mark):
    found = values.get((kind, mark))
    return statistics.median(found.values()) if found else None

def per_pair(a, b, combine):
    pairs = sorted(set(values[a]) & set(values[b]))
    return statistics.median(combine(values[a][p], values[b][p]) for p in pairs) if pairs else None

order = ["main", "gtk-init", "view-created", "shell-start", "page-committed"]
requests = sorted({m for (_, m) in values if m.startswith("request:")},
                  key=lambda m: median("launcher", m) or 0)
order += requests + ["window-shown", "dom-content-loaded", "first-paint", "refresh-started",
                     "primary-decided", "video-playing"]
# The first bridge round trips: sent by the page, received by the shell, the reply handed
# back to the view, and received by the page.
trips = sorted({m for (k, m) in values if k == "launcher" and m.split("-")[0] in ("page", "ui")
                and m not in order}, key=lambda m: median("launcher", m) or 0)
order = sorted(order + trips, key=lambda m: (median("launcher", m) is None, median("launcher", m) or 0,
                                             median("bare", m) or 0))
fmt = lambda v: "—" if v is None else f"{v:.0f}"
print(f"\nmedian ms after process start over {runs} pairs:")
print(f"  {'mark':34} {'launcher':>9} {'bare view':>9}")
for mark in order:
    print(f"  {mark:34} {fmt(median('launcher', mark)):>9} {fmt(median('bare', mark)):>9}")
print(f"  {'CPU ms until decided / painted':34} {fmt(median('launcher', 'cpu_ms')):>9} {fmt(median('bare', 'cpu_ms')):>9}")
pss_rows = [("decided_kB", "PSS MB at decided / painted"), ("ui_kB", "PSS MB ui (video playing)"),
            ("web_kB", "PSS MB web"), ("net_kB", "PSS MB network"), ("total_kB", "PSS MB total")]
for part, label in pss_rows:
    l, b = median("launcher", part), median("bare", part)
    print(f"  {label:34} {l / 1024:>9.0f} {b / 1024:>9.0f}")

ratio = per_pair(("launcher", "primary-decided"), ("bare", "first-paint"), lambda a, b: a / b)
cpu = per_pair(("launcher", "cpu_ms"), ("bare", "cpu_ms"), lambda a, b: a - b)
pss = per_pair(("launcher", "total_kB"), ("bare", "total_kB"), lambda a, b: (a - b) / 1024)
print("\nmedians over the pairs (goal in brackets):")
print(f"  launcher's decided button / bare view's first paint: {ratio:.2f}  (<= 1.15)")
print(f"  launcher's CPU until decided - bare view's until painted: {cpu:.0f} ms  (<= 300)")
print(f"  launcher's PSS with the video playing - bare view's PSS: {pss:.1f} MB  (<= 25)")
EOF
echo "  (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
size=$(stat -c %s "$launcher")
stripped=$(strip -o "$scratch/launcher.stripped" "$launcher" && stat -c %s "$scratch/launcher.stripped")
echo "  launcher binary: $((size / 1024)) KiB ($((stripped / 1024)) KiB stripped)"
