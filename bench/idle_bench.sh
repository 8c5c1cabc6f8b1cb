#!/usr/bin/env bash
# Idle benchmark: what the real launcher window costs while nobody looks at it. Under Xvfb
# with openbox (a real window manager, so that focus and minimising are real), it prints
# the CPU (in % of one core) and the memory (PSS, and the private part no other process
# shares) of the launcher's processes, its WebKit web and network processes included,
# over SECONDS in each of four states, in this order:
#
#   focused    the launcher's window is the active one, the video playing
#   behind     another window is active and overlaps the launcher (the game in front)
#   minimised  the launcher minimised
#   unmapped   the launcher's window unmapped (as for another desktop)
#
# and then that the video plays again once the window is back and active. Below each
# state, the page's own account (its bench marks): what it saw of its window and what the
# video did. PSS shares the engine's libraries with every other process that maps them,
# other engineers' browsers included; the private part does not.
#
#   bench/idle_bench.sh [SECONDS]     (default 20)
#
# Goals: behind at most 5 %, minimised and unmapped at most 2 %. The machine's load
# average is printed beside each state: on a shared machine the other processes' work
# does not count in the figures (only the launcher's own CPU time does), but it slows
# what the launcher does. Builds what it needs as bench/window_bench.sh does (the packages
# of scripts/setup.sh --tests), and installs openbox when it is missing.
set -euo pipefail

seconds=${1:-20}
settle=3  # after each change of state, before measuring
engine_env=${ENGINE_ENV-WEBKIT_DISABLE_DMABUF_RENDERER=1}

if ! command -v openbox >/dev/null; then
  echo "idle_bench: installing openbox"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    openbox >/dev/null
fi
for tool in xdotool xmessage; do
  command -v "$tool" >/dev/null || { echo "idle_bench: $tool is missing (run scripts/setup.sh --tests)" >&2; exit 1; }
done

# shellcheck source=bench/window_fixture.sh
source "$(dirname "$0")/window_fixture.sh"

DISPLAY=$display openbox >"$scratch/openbox.out" 2>&1 &
pids+=($!)

log=$scratch/launcher.log
wait_for_mark() {  # wait_for_mark PATTERN WHAT: waits up to 60 s for a mark in the log
  for _ in $(seq 600); do grep -q "tavon-bench $1" "$log" && return 0; sleep 0.1; done
  echo "idle_bench: no $2 after 60 s; the launcher said:" >&2
  cat "$log" >&2
  exit 1
}

# shellcheck disable=SC2086  # ENGINE_ENV is a list of assignments
env DISPLAY="$display" HOME="$home" TAVON_BENCH=1 NO_AT_BRIDGE=1 $engine_env "$launcher" 2>"$log" &
launcher_pid=$!
pids+=("$launcher_pid")
wait_for_mark "primary-decided " "decided button"
wait_for_mark "video:playing" "playing video"
window=$(DISPLAY=$display xdotool search --sync --onlyvisible --pid "$launcher_pid" | head -1)

# The page's marks from here on are the next state's (the change of state included).
from=0
next_state() { from=$(wc -l <"$log"); }

# measure STATE: one line with the CPU share and memory over $seconds, after $settle, and
# what the page saw and the video did since next_state (from the page's marks).
measure() {
  local state=$1 cpu0 cpu1 start end ui web=0 net=0 private=0 child name kb
  sleep "$settle"
  cpu0=$(cpu_ms_of_tree "$launcher_pid")
  start=$(date +%s%N)
  sleep "$seconds"
  cpu1=$(cpu_ms_of_tree "$launcher_pid")
  end=$(date +%s%N)
  ui=$(pss_of "$launcher_pid")
  private=$(private_of "$launcher_pid")
  for child in $(descendants "$launcher_pid"); do
    name=$(cat /proc/"$child"/comm 2>/dev/null || true)
    kb=$(pss_of "$child")
    private=$((private + $(private_of "$child")))
    case $name in
      WebKitNetworkPr*) net=$((net + kb)) ;;
      *) web=$((web + kb)) ;;
    esac
  done
  awk -v s="$state" -v c=$((cpu1 - cpu0)) -v ns=$((end - start)) -v ui="$ui" -v web="$web" \
    -v net="$net" -v private="$private" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { printf "  %-10s %5.1f %%  %4.0f MB  %4.0f MB   (%3.0f / %3.0f / %3.0f)   %s\n",
      s, c / (ns / 1e6) * 100, (ui + web + net) / 1024, private / 1024, ui / 1024, web / 1024, net / 1024, load }'
  tail -n +"$((from + 1))" "$log" | grep -o 'tavon-bench \(attention\|video\):[a-z:.0-9]*' |
    cut -d' ' -f2 | paste -sd' ' | sed 's/^/               page: /' || true
}

echo "launcher: $launcher (pid $launcher_pid, window $window), ${seconds} s per state after ${settle} s"
echo "  state        CPU     PSS   private  (PSS ui / web / network)   load average"
measure focused

next_state
# The game in front: another window, active, over most of the launcher's.
DISPLAY=$display xmessage -name tavon-bench-game -geometry 900x500+120+80 "the game" >/dev/null 2>&1 &
pids+=($!)
game=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^tavon-bench-game$' | head -1)
DISPLAY=$display xdotool windowactivate --sync "$game"
measure behind

next_state
DISPLAY=$display xdotool windowminimize --sync "$window"
measure minimised

DISPLAY=$display xdotool windowactivate --sync "$window"
sleep 1
next_state
DISPLAY=$display xdotool windowunmap --sync "$window"
measure unmapped

# Marks counted from before the window comes back: a video that resumes at once marks
# "video:playing" while xdotool is still mapping and activating the window.
next_state
played_again() { (($(tail -n +"$((from + 1))" "$log" | grep -c 'video:playing' || true) > 0)); }
DISPLAY=$display xdotool windowmap --sync "$window"
DISPLAY=$display xdotool windowactivate --sync "$window"
for _ in $(seq 300); do played_again && break; sleep 0.1; done
if played_again; then
  echo "back and active: the video plays again ($(grep -o 'video:playing:[0-9.]*' "$log" | tail -1))"
else
  echo "back and active: the video did NOT play again; the page saw:" >&2
  tail -n +"$((from + 1))" "$log" | grep -o 'tavon-bench \(attention\|video\):[a-z:.0-9]*' | cut -d' ' -f2 >&2 || true
  exit 1
fi
echo "  (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores)"
