#!/usr/bin/env bash
# Times the install job against the same work done by standard tools, on loopback.
#
#   bench/install_bench.sh            # 1 GiB archive, 3 interleaved runs of each
#   RUNS=5 SIZE_MIB=256 bench/install_bench.sh
#
# One nginx (a temporary configuration, 127.0.0.1 only) serves one zip archive made with
# `zip -r` from a few large random files and thousands of small ones. Three ways of
# installing it are timed in turn, median of RUNS each:
#   (a) download_and_install through launcher-cli, with the ditto stand-in on PATH
#   (b) curl -o FILE URL && openssl dgst -sha256 FILE && bsdtar -xf FILE -C DIR
#   (c) curl -o FILE URL && bsdtar -xf FILE -C DIR
# and the script prints a/b, a/c, launcher-cli's peak resident memory and the number of
# "download" events. Targets: a/b < 0.90, a/c <= 1.10, peak < 64 MiB, at most one event
# per 64 KiB on average.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
size_mib=${SIZE_MIB:-1024}
build_dir=${BUILD_DIR:-build-bench-install}

need=()
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx)
command -v zip >/dev/null || need+=(zip)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
command -v python3 >/dev/null || need+=(python3)
command -v bc >/dev/null || need+=(bc)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

echo "bench: building launcher-cli and ditto (Release) in $build_dir"
cmake -S backend -B "$build_dir" -DTAVON_PLATFORM_KEY=mac -DCMAKE_BUILD_TYPE=Release \
  -DTAVON_BUILD_TESTS=OFF -DTAVON_BUILD_SHELL=OFF >/dev/null
cmake --build "$build_dir" --target launcher-cli ditto -j2 >/dev/null
cli=$(realpath "$build_dir/launcher-cli")
ditto_dir=$(dirname "$(find "$(realpath "$build_dir")/tools" -type f -name ditto -perm -u+x | head -1)")

work=$(mktemp -d /tmp/tavon-bench.XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "bench: making a ${size_mib} MiB archive"
payload=$work/payload/Game
mkdir -p "$payload/small" "$work/www"
small_count=4000
small_kib=16
large_count=4
large_mib=$(((size_mib - small_count * small_kib / 1024) / large_count))
for i in $(seq 1 $large_count); do
  head -c "$((large_mib * 1024 * 1024))" /dev/urandom >"$payload/large-$i.bin"
done
python3 - "$payload/small" "$small_count" "$small_kib" <<'PY'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "d%02d" % (i % 40))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
chmod 755 "$payload/large-1.bin"
(cd "$work/payload" && zip -q -r "$work/www/game.zip" Game)
rm -rf "$work/payload"
archive=$work/www/game.zip
archive_size=$(stat -c %s "$archive")
digest=$(sha256sum "$archive" | cut -d' ' -f1)
chmod -R a+rX "$work/www"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  types { application/zip zip; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
url=http://127.0.0.1:$port/game.zip
for _ in $(seq 1 50); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done
curl -sfI "$url" >/dev/null || { echo "bench: nginx did not come up" >&2; exit 1; }

manifest=$(cat <<JSON
{"project":"Bench","channel":"dev","latestVersion":"1.0.0","buildId":"b1","releasedAt":null,
 "client":{"mac":{"downloadUrl":"$url","sha256":"$digest","sizeBytes":$archive_size,"executable":"Game"}},
 "server":{"name":"dev","host":"127.0.0.1","port":7777}}
JSON
)
echo "{\"id\":1,\"cmd\":\"download_and_install\",\"args\":{\"manifest\":$(echo "$manifest" | tr -d '\n'),\"manifestUrl\":\"http://127.0.0.1:$port/manifest.json\"}}" >"$work/call.json"

now() { date +%s.%N; }
declare -a times_a times_b times_c
peak_kib=0
events=0

run_a() {
  local home=$work/home-a
  rm -rf "$home" && mkdir -p "$home"
  local start end
  start=$(now)
  HOME=$home PATH="$ditto_dir:$PATH" /usr/bin/time -v -o "$work/time-a.txt" "$cli" <"$work/call.json" >"$work/out-a.jsonl"
  end=$(now)
  grep -q '"id":1,"ok":true' "$work/out-a.jsonl" || { echo "bench: install failed:" >&2; tail -1 "$work/out-a.jsonl" >&2; exit 1; }
  [[ -x "$home/Library/Application Support/com.tavon.launcher/versions/1.0.0/Game/large-1.bin" ]] ||
    { echo "bench: the install lost the executable bit" >&2; exit 1; }
  local peak
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-a.txt")
  ((peak > peak_kib)) && peak_kib=$peak
  events=$(grep -c '"phase":"download"' "$work/out-a.jsonl")
  rm -rf "$home"
  times_a+=("$(echo "$end - $start" | bc -l)")
}

run_tools() {  # $1: with hashing (1) or without (0)
  local dir=$work/tools file=$work/tools.zip start end
  rm -rf "$dir" "$file" && mkdir -p "$dir"
  start=$(now)
  if (($1)); then
    curl -sf -o "$file" "$url" && openssl dgst -sha256 "$file" >/dev/null && bsdtar -xf "$file" -C "$dir"
  else
    curl -sf -o "$file" "$url" && bsdtar -xf "$file" -C "$dir"
  fi
  end=$(now)
  rm -rf "$dir" "$file"
  echo "$end - $start" | bc -l
}

echo "bench: archive $((archive_size / 1024 / 1024)) MiB, $runs runs each, interleaved"
for i in $(seq 1 "$runs"); do
  sync
  run_a
  times_b+=("$(run_tools 1)")
  times_c+=("$(run_tools 0)")
  printf '  run %d: a %.2fs  b %.2fs  c %.2fs\n' "$i" "${times_a[-1]}" "${times_b[-1]}" "${times_c[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
a=$(median "${times_a[@]}")
b=$(median "${times_b[@]}")
c=$(median "${times_c[@]}")
per_event=$((archive_size / (events > 0 ? events : 1)))
echo
printf 'median  a (launcher-cli)            %6.2f s\n' "$a"
printf 'median  b (curl + openssl + bsdtar) %6.2f s\n' "$b"
printf 'median  c (curl + bsdtar)           %6.2f s\n' "$c"
printf 'a/b  %.3f   (target < 0.90)\n' "$(echo "$a / $b" | bc -l)"
printf 'a/c  %.3f   (target <= 1.10)\n' "$(echo "$a / $c" | bc -l)"
printf 'launcher-cli peak RSS  %.1f MiB   (target < 64 MiB)\n' "$(echo "$peak_kib / 1024" | bc -l)"
printf '"download" events  %d, one per %d KiB on average   (target: one per >= 64 KiB)\n' \
  "$events" "$((per_event / 1024))"
