#!/usr/bin/env bash
# Sets up and builds the launcher, publishes the Demo game into a local release served
# by tavon-devserver on this machine, and starts the launcher against it.
#   scripts/run.sh                the launcher window (needs a desktop session)
#   scripts/run.sh --xvfb         the window on a virtual display (xvfb-run), for machines
#                                 without one; drive it from a second shell with launcher-cli
#   scripts/run.sh --server-only  only the local release and sign-in server
# TAVON_DEV_PORT sets the server's port (default 8765). Sign in as demo / tavon-demo.
# The launcher installs into $HOME/Library/Application Support/com.tavon.launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=window
case "${1:-}" in
  "") ;;
  --xvfb) mode=xvfb ;;
  --server-only) mode=server ;;
  -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "run.sh: unknown option $1 (see scripts/run.sh --help)" >&2; exit 2 ;;
esac

port=${TAVON_DEV_PORT:-8765}
if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "run.sh: TAVON_DEV_PORT must be a port number, not '$port'" >&2
  exit 2
fi
base=http://127.0.0.1:$port

# The launcher reads no settings at run time: its manifest and sign-in addresses are
# fixed when it is built, so this build points them at the local server.
setup_args=(
  --cmake-arg "-DTAVON_MANIFEST_URL=$base/manifest/morvek-dev.json"
  --cmake-arg "-DTAVON_AUTH_BASE_URL=$base"
)
[[ $mode == xvfb ]] && setup_args+=(--package xvfb --package xauth)
scripts/setup.sh "${setup_args[@]}"

# The release: the Demo build as a zip, its manifest and the pages the manifest links to.
release=out/release
mkdir -p "$release/notes"
printf 'Demo 1.0.0\n\n- First release of the demo game.\n' >"$release/notes/patch-notes.txt"
printf 'Known issues\n\n- None yet.\n' >"$release/notes/known-issues.txt"
printf 'Feedback\n\nThis is a local demo release; there is nowhere to send feedback.\n' \
  >"$release/notes/feedback.txt"
# The build id follows the program's content, so a rebuild of the same game offers Play,
# not Update.
build_id=$(sha256sum build/demo-build/Demo.app/Contents/MacOS/Demo | cut -c1-12)
build/tavon-publish --project Demo --channel dev --version 1.0.0 --build-id "$build_id" \
  --executable Demo.app --server-name "Local demo server" --server-host 127.0.0.1 \
  --server-port "$port" --base-url "$base" \
  --patch-notes-url "$base/notes/patch-notes.txt" \
  --known-issues-url "$base/notes/known-issues.txt" \
  --feedback-url "$base/notes/feedback.txt" \
  build/demo-build "$release"

# The demo account; kept across runs so that lines added by hand stay.
users=out/dev-users.txt
if [[ ! -s $users ]]; then
  (umask 077 && printf 'tavon-demo\n' | build/tavon-devserver --hash-password demo >"$users")
fi

server_out=out/devserver.out
build/tavon-devserver --root "$release" --port "$port" --users "$users" >"$server_out" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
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
run.sh: request log on standard error; drive the launcher's commands from a second shell:
  PATH=$PWD/out/bin:\$PATH build/launcher-cli install     (or check, status, play --login demo)
  printf '%s\n' '{"id":1,"cmd":"read_install_state"}' | PATH=$PWD/out/bin:\$PATH build/launcher-cli
EOF

case $mode in
  server)
    echo "run.sh: serving until Ctrl-C"
    wait "$server_pid"
    ;;
  xvfb)
    echo "run.sh: the launcher runs on a virtual display; Ctrl-C ends it"
    xvfb-run -a -s "-screen 0 1280x800x24" "$launcher"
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
