#!/usr/bin/env bash
# Sets up and builds the launcher, publishes the Demo game into a local release served
# by tavon-devserver on this machine, and starts the launcher against it.
#   scripts/run.sh                the launcher window (needs a desktop session)
#   scripts/run.sh --xvfb [--screenshot FILE] [--exit]
#                                 the window on a virtual display, for machines without
#                                 one: once the page has decided its button, a screenshot
#                                 of the window goes to FILE (default out/launcher.png) and
#                                 the commands to take another or to stop it are printed;
#                                 --exit stops after the screenshot
#   scripts/run.sh --server-only  only the local release and sign-in server, for
#                                 build/launcher-cli
# TAVON_DEV_PORT sets the server's port (default 8765). Sign in as demo / tavon-demo.
# The launcher installs into $HOME/Library/Application Support/com.tavon.launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }
mode=window
screenshot=out/launcher.png
exit_after_shot=0
shot_asked=0
while (($#)); do
  case "$1" in
    --xvfb) mode=xvfb ;;
    --server-only) mode=server ;;
    --screenshot)
      [[ -n ${2:-} ]] || { echo "run.sh: --screenshot needs a file name" >&2; exit 2; }
      screenshot=$2
      shot_asked=1
      shift
      ;;
    --exit) exit_after_shot=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see scripts/run.sh --help)" >&2; exit 2 ;;
  esac
  shift
done
if [[ $mode != xvfb ]] && ((exit_after_shot || shot_asked)); then
  echo "run.sh: --screenshot and --exit go with --xvfb" >&2
  exit 2
fi

port=${TAVON_DEV_PORT:-8765}
if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "run.sh: TAVON_DEV_PORT must be a port number, not '$port'" >&2
  exit 2
fi
base=http://127.0.0.1:$port

# The launcher reads no settings at run time: its manifest and sign-in addresses are
# fixed when it is built, so this build points them at the local server.
# Its start-up marks (TAVON_BENCH=1) tell the virtual-display run when the page has
# decided its button.
# It installs only releases signed by this machine's own release key, made once in
# out/release-key (never committed; keep it to go on installing what was published with it).
keys=$PWD/out/release-key
setup_args=(
  --cmake-arg "-DTAVON_MANIFEST_URL=$base/manifest/morvek-dev.json"
  --cmake-arg "-DTAVON_AUTH_BASE_URL=$base"
  --cmake-arg -DTAVON_BENCH_MARKS=ON
  --cmake-arg "-DTAVON_LOCAL_RELEASE_KEY=$keys"
  --package openssl
)
[[ $mode == xvfb ]] && setup_args+=(--package xvfb --package imagemagick)
scripts/setup.sh "${setup_args[@]}"

# The release: the Demo build as a zip, its signed manifest and the pages the manifest
# links to (written after publishing: tavon-publish takes only an empty folder or a release).
release=out/release
# The build id follows everything the archive holds (names, modes, times, bytes), so
# publishing an unchanged build again offers Play, not Update, and gives the same archive.
build_id=$(cd build/demo-build &&
  { find . -printf '%p %y %m %T@ %l\n' && find . -type f -exec sha256sum {} +; } |
  LC_ALL=C sort | sha256sum | cut -c1-12)
build/tavon-publish --project Demo --channel dev --version 1.0.0 --build-id "$build_id" \
  --sign-key "$keys/release.key" --executable Demo.app \
  --server-name "Local demo server" --server-host 127.0.0.1 \
  --server-port "$port" --base-url "$base" \
  --patch-notes-url "$base/notes/patch-notes.txt" \
  --known-issues-url "$base/notes/known-issues.txt" \
  --feedback-url "$base/notes/feedback.txt" \
  build/demo-build "$release"
mkdir -p "$release/notes"
printf 'Demo 1.0.0\n\n- First release of the demo game.\n' >"$release/notes/patch-notes.txt"
printf 'Known issues\n\n- None yet.\n' >"$release/notes/known-issues.txt"
printf 'Feedback\n\nThis is a local demo release; there is nowhere to send feedback.\n' \
  >"$release/notes/feedback.txt"

# The demo account; kept across runs so that lines added by hand stay.
users=out/dev-users.txt
if [[ ! -s $users ]]; then
  (umask 077 && printf 'tavon-demo\n' | build/tavon-devserver --hash-password demo >"$users")
fi

server_out=out/devserver.out
build/tavon-devserver --root "$release" --port "$port" --users "$users" >"$server_out" &
server_pid=$!
stop_pids=("$server_pid")
stop_all() {
  for pid in "${stop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  grep -q serving "$server_out" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: tavon-devserver did not start; is port $port taken? Set TAVON_DEV_PORT." >&2
    exit 1
  fi
  sleep 0.1
done
cat "$server_out"

# macOS's archive tool, replaced here by the project's own stand-in.
mkdir -p out/bin
ln -sf "$PWD/build/tools/ditto/ditto" out/bin/ditto
export PATH=$PWD/out/bin:$PATH
launcher=build/src/shell/launcher
[[ -x build/launcher ]] && launcher=build/launcher

cat <<EOF
run.sh: manifest  $base/manifest/morvek-dev.json
run.sh: sign in   demo / tavon-demo
EOF

case $mode in
  server)
    # launcher-cli is a launcher of its own, without a window: what it installs shows in
    # a window started afterwards, not in one already open.
    cat <<EOF
run.sh: serving until Ctrl-C; run the launcher's commands from a second shell:
  PATH=$PWD/out/bin:\$PATH build/launcher-cli install     (or check, status, play --login demo)
  printf '%s\n' '{"id":1,"cmd":"read_install_state"}' | PATH=$PWD/out/bin:\$PATH build/launcher-cli
EOF
    wait "$server_pid"
    ;;
  xvfb)
    # The screen is the window's size, so a screenshot of the root window is the window.
    rm -f out/xvfb.display
    exec 3> >(cat >out/xvfb.display)
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null &
    stop_pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do [[ -s out/xvfb.display ]] && break; sleep 0.1; done
    [[ -s out/xvfb.display ]] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
    display=":$(cat out/xvfb.display)"
    log=out/launcher.log
    DISPLAY=$display TAVON_BENCH=1 NO_AT_BRIDGE=1 "$launcher" 2>"$log" &
    launcher_pid=$!
    stop_pids+=("$launcher_pid")
    echo "run.sh: the launcher runs on the virtual display $display (its output: $log)"
    for _ in $(seq 600); do
      grep -q 'tavon-bench primary-decided' "$log" && break
      kill -0 "$launcher_pid" 2>/dev/null || { echo "run.sh: the launcher ended:" >&2; cat "$log" >&2; exit 1; }
      sleep 0.1
    done
    grep -q 'tavon-bench primary-decided' "$log" || { echo "run.sh: the page decided no button within a minute" >&2; exit 1; }
    sleep 0.5  # the decided button reaches the screen
    mkdir -p "$(dirname "$screenshot")"
    import -display "$display" -window root "$screenshot"
    echo "run.sh: the window with its button decided: $screenshot"
    ((exit_after_shot)) && exit 0
    cat <<EOF
run.sh: another screenshot:  DISPLAY=$display import -window root out/launcher-2.png
run.sh: stop it:             kill $launcher_pid   (or Ctrl-C here)
EOF
    wait "$launcher_pid" || true
    ;;
  window)
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
      echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
      echo "run.sh: run 'bash scripts/run.sh --xvfb' to start the launcher on a virtual display," >&2
      echo "run.sh: or 'bash scripts/run.sh --server-only' and drive it with build/launcher-cli." >&2
      exit 1
    fi
    "$launcher"
    ;;
esac
