#!/usr/bin/env bash
# The launcher end to end on this machine, with the system's own ditto and open:
#   1. publishes the Demo build into OUT_DIR/release and serves it with tavon-devserver;
#   2. through one launcher-cli session (HOME=OUT_DIR/home): installs it, launches Demo.app
#      as a guest, signs in, launches it again with the server's ticket, and opens the
#      install folder with the system's opener;
#   3. starts launcher.app against the same server for a few seconds, takes a screenshot
#      (screencapture) and checks that the page asked the server for the manifest;
#   4. with a build that has a release key and TAVON_LAUNCHER_FEED_URL=BASE/launcher/feed.json:
#      the launcher's own update. A copy of launcher.app runs from OUT_DIR/apps while the
#      next patch version (the same app, its Info.plist changed, signed again) is in the feed.
#      Signed with TAVON_SIGN_IDENTITY (a Developer ID), it is downloaded, checked and swapped
#      in at the next start; signed ad hoc (the default), it names no team, and the launcher
#      must refuse it and say so.
#
#   scripts/mac-smoke.sh [--no-window] BUILD_DIR OUT_DIR
#
# BUILD_DIR is a build configured with TAVON_AUTH_BASE_URL=http://127.0.0.1:PORT and
# TAVON_MANIFEST_URL=http://127.0.0.1:PORT/manifest/morvek-dev.json, with launcher,
# launcher-cli, tavon-publish, tavon-devserver and demo_game_build built. OUT_DIR, new or
# empty, then holds every log, the replies, demo.log and screen.png. --no-window skips
# step 3, for trying steps 1 and 2 on another system (with its ditto on PATH).
# Written for macOS's own bash 3.2.
set -euo pipefail

window=1
if [[ ${1:-} == --no-window ]]; then
  window=0
  shift
fi
if (($# != 2)); then
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
build=$(cd "$1" && pwd)
if [[ -e $2 && -n $(ls -A "$2") ]]; then
  echo "mac-smoke: $2 is not empty; give a new or empty folder" >&2
  exit 2
fi
mkdir -p "$2"
out=$(cd "$2" && pwd)
if ((window)) && [[ $(uname -s) != Darwin ]]; then
  echo "mac-smoke: the window run needs macOS; use --no-window elsewhere" >&2
  exit 2
fi

fail() {
  echo "mac-smoke: $*" >&2
  exit 1
}

# The addresses the launcher was built with; the server must be where they point.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
base=$(cache_value TAVON_AUTH_BASE_URL)
[[ $base =~ ^http://127\.0\.0\.1:[0-9]+$ ]] ||
  fail "TAVON_AUTH_BASE_URL is '$base', not http://127.0.0.1:PORT"
manifest_url=$base/manifest/morvek-dev.json
[[ $(cache_value TAVON_MANIFEST_URL) == "$manifest_url" ]] ||
  fail "TAVON_MANIFEST_URL is not $manifest_url"
port=${base##*:}

app=$build/src/shell/launcher.app
for path in "$build/tavon-publish" "$build/tavon-devserver" "$build/launcher-cli" \
  "$build/demo-build/Demo.app"; do
  [[ -e $path ]] || fail "$path is missing: build the targets named in the header"
done
((window == 0)) || [[ -x $app/Contents/MacOS/launcher ]] || fail "$app is missing"
command -v ditto >/dev/null || fail "no ditto on PATH"

home=$out/home
release=$out/release
mkdir -p "$home"

server_pid=
launcher_pid=
cli_pid=
demo_log=
pipe_dir=$(mktemp -d)
cleanup() {
  # Started games outlive the launcher; the run ends them.
  if [[ -f $demo_log ]]; then
    sed -n 's/.* started pid \([0-9]*\)$/\1/p' "$demo_log" | while read -r pid; do
      kill "$pid" 2>/dev/null || true
    done
    cp "$demo_log" "$out/demo.log"
  fi
  for pid in $launcher_pid $cli_pid $server_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$pipe_dir"
}
trap cleanup EXIT

echo "1. publish and serve on port $port"
# A build with a local release key installs only what that key signed.
signing=()
key_dir=$(sed -n 's/^TAVON_LOCAL_RELEASE_KEY:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ -n "$key_dir" ]] && signing=(--sign-key "$key_dir/release.key")
"$build/tavon-publish" --project Demo --channel dev --version 1.0.0 --build-id smoke \
  --executable Demo.app --server-name "Local smoke server" --server-host 127.0.0.1 \
  --server-port "$port" --base-url "$base" \
  --patch-notes-url "$base/notes/patch-notes.txt" \
  --known-issues-url "$base/notes/known-issues.txt" \
  --feedback-url "$base/notes/feedback.txt" "${signing[@]}" \
  "$build/demo-build" "$release"
# The pages the manifest links to, once published: tavon-publish takes only an empty
# folder or a release.
mkdir -p "$release/notes"
printf 'Demo 1.0.0\n\n- First release of the demo game.\n' >"$release/notes/patch-notes.txt"
printf 'Known issues\n\n- None yet.\n' >"$release/notes/known-issues.txt"
printf 'Feedback\n\nA local smoke run.\n' >"$release/notes/feedback.txt"
printf 'tavon-demo\n' | "$build/tavon-devserver" --hash-password demo >"$out/users.txt"
"$build/tavon-devserver" --root "$release" --port "$port" --users "$out/users.txt" \
  >"$out/devserver.out" 2>"$out/devserver.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q serving "$out/devserver.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || fail "tavon-devserver did not start (is port $port taken?)"
  sleep 0.1
done
grep -q serving "$out/devserver.out" || fail "tavon-devserver is not serving"

echo "2. install and launch through launcher-cli"
# One session, one call at a time: a reply is awaited before the next call, as the page
# does (launcher-cli itself runs calls side by side), and the sign-in lives in the session.
mkfifo "$pipe_dir/cli.in"
HOME=$home "$build/launcher-cli" <"$pipe_dir/cli.in" >"$out/cli.jsonl" 2>"$out/cli.err" &
cli_pid=$!
exec 3>"$pipe_dir/cli.in"
next_id=0
reply=
call() {  # CMD ARGS_JSON: sends the call and sets `reply` to its reply line
  next_id=$((next_id + 1))
  printf '{"id":%d,"cmd":"%s","args":%s}\n' "$next_id" "$1" "$2" >&3
  local tries
  for tries in $(seq 1200); do
    reply=$(grep "^{\"id\":$next_id," "$out/cli.jsonl" || true)
    [[ -n $reply ]] && break
    kill -0 "$cli_pid" 2>/dev/null || fail "launcher-cli ended during $1"
    sleep 0.25
  done
  [[ -n $reply ]] || fail "no reply to $1 within 5 minutes"
  echo "   $1 -> $reply"
  [[ $reply == *'"ok":true'* ]] || fail "$1 failed"
}
wait_for_demo_log() {  # TEXT: waits until demo.log holds a line ending in TEXT
  for _ in $(seq 200); do
    grep -q " $1\$" "$demo_log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "demo.log has no line '$1'"
}

manifest=$(curl -fsS "$manifest_url" | tr -d '\n')
call download_and_install "{\"manifest\":$manifest,\"manifestUrl\":\"$manifest_url\"}"
install_path=$(sed -n 's/.*"installPath":"\([^"]*\)".*/\1/p' <<<"$reply")
[[ -d $install_path/Demo.app ]] || fail "no Demo.app in the install folder '$install_path'"
demo_log=$install_path/demo.log

call launch_game '{}'
wait_for_demo_log "ticket guest"
call auth_login '{"username":"demo","password":"tavon-demo"}'
[[ $reply == *'"value":"demo"'* ]] || fail "signed in as someone else than demo"
call launch_game '{}'
wait_for_demo_log "ticket server"
grep -q "POST /auth/ticket 200" "$out/devserver.log" || fail "no ticket came from the server"
call open_install_folder '{}'
exec 3>&-
wait "$cli_pid" || fail "launcher-cli exited with status $?"
cli_pid=
grep -c " cwd /$" "$demo_log" | grep -qx 2 || fail "Demo did not start twice from /"

if ((window == 0)); then
  echo "mac-smoke: steps 1 and 2 passed; the window was not run (--no-window)"
  exit 0
fi

echo "3. the launcher window"
requests_before=$(grep -c "GET /manifest/morvek-dev.json" "$out/devserver.log" || true)
HOME=$home "$app/Contents/MacOS/launcher" >"$out/launcher.out" 2>"$out/launcher.err" &
launcher_pid=$!
# Long enough for the page to load, fetch the manifest and show the installed build.
sleep 10
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended early (see launcher.err)"
screencapture -x "$out/screen.png"
[[ -s $out/screen.png ]] || fail "screencapture wrote no image"
requests_after=$(grep -c "GET /manifest/morvek-dev.json" "$out/devserver.log" || true)
((requests_after > requests_before)) || fail "the launcher's page never fetched the manifest"
kill "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=

feed_url=$(cache_value TAVON_LAUNCHER_FEED_URL)
if [[ -z $feed_url || -z $key_dir ]]; then
  echo "mac-smoke: passed; the screenshot is $out/screen.png (no feed or key built in: step 4 not run)"
  exit 0
fi
echo "4. the launcher's own update"
[[ $feed_url == "$base/launcher/feed.json" ]] || fail "TAVON_LAUNCHER_FEED_URL is not $base/launcher/feed.json"
apps=$out/apps
mkdir -p "$apps" "$out/next"
ditto "$app" "$apps/Tavon.app"
ditto "$app" "$out/next/Tavon.app"
version=$(/usr/libexec/PlistBuddy -c "Print :CFBundleShortVersionString" "$app/Contents/Info.plist")
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
for key in CFBundleShortVersionString CFBundleVersion; do
  plutil -replace "$key" -string "$next" "$out/next/Tavon.app/Contents/Info.plist"
done
identity=${TAVON_SIGN_IDENTITY:--}
for bundle in "$apps/Tavon.app" "$out/next/Tavon.app"; do
  codesign --force --deep --options runtime --sign "$identity" "$bundle" >>"$out/codesign.log" 2>&1 ||
    fail "codesign failed (see codesign.log)"
done
"$build/tavon-publish" launcher --version "$next" --base-url "$base" \
  --sign-key "$key_dir/release.key" "$out/next/Tavon.app" "$release" >"$out/feed-publish.log" ||
  fail "tavon-publish launcher failed (see feed-publish.log)"
state=$apps/.Tavon.app.tavon-update/state.json
HOME=$home "$apps/Tavon.app/Contents/MacOS/launcher" >"$out/self-update.out" 2>"$out/self-update.err" &
launcher_pid=$!
outcome=
for _ in $(seq 900); do
  if grep -q "\"staged\":\"$next\"" "$state" 2>/dev/null; then
    outcome=staged
  elif grep -q "\"refused\":\[[^]]*\"$next\"" "$state" 2>/dev/null; then
    outcome=refused
  fi
  [[ -n $outcome ]] && break
  sleep 0.1
done
kill "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=
grep "self-update" "$out/self-update.err" || true
if [[ $identity == - ]]; then
  [[ $outcome == refused ]] || fail "an ad-hoc signed $next was not refused (state: $(cat "$state" 2>/dev/null))"
  grep -q "not signed by a team" "$out/self-update.err" || fail "the refusal does not say why"
  echo "mac-smoke: passed; the screenshot is $out/screen.png; the ad-hoc signed update was refused"
  exit 0
fi
[[ $outcome == staged ]] || fail "$next was not staged (state: $(cat "$state" 2>/dev/null))"
# Killed before its window closed: the next start swaps the new app in, then runs it.
HOME=$home "$apps/Tavon.app/Contents/MacOS/launcher" >>"$out/self-update.out" 2>>"$out/self-update.err" &
launcher_pid=$!
sleep 10
kill "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=
swapped=$(/usr/libexec/PlistBuddy -c "Print :CFBundleShortVersionString" "$apps/Tavon.app/Contents/Info.plist")
[[ $swapped == "$next" ]] || fail "the app is $swapped after the next start, not $next"
echo "mac-smoke: passed; the screenshot is $out/screen.png; the launcher updated itself to $next"
