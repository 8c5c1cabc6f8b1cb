#!/usr/bin/env bash
# Times an update through a patch against the same update through the whole archive, and
# sets the patches tavon-publish writes beside what zstd and xdelta3 make of the same
# files. Prints figures and the goals beside them; asserts none of them.
#
#   bench/update_bench.sh               # both parts
#   PARTS=synthetic bench/update_bench.sh   # or PARTS=real
#   THREE="0.159.0 0.160.0 0.160.1" bench/update_bench.sh
#
# 1. Synthetic: a 1 GiB build of about 300 files in Demo.app (one 512 MiB pack of mixed
#    compressibility, files of mixed sizes, a few programs and links) and a version 2 that
#    changes about 2% of its bytes: edits spread through the pack, with a block inserted
#    and one cut out, a few changed files, one renamed, one removed, one added, one whose
#    mode changes. Version 1 then 2 are published (unsigned, as bench/install_bench.sh
#    installs: a launcher built without release keys) into a release folder served by
#    tavon-devserver on loopback; two scratch HOMEs get version 1 from launcher-cli, and
#    then the update, one through the patch (`launcher-cli install`) and one through the
#    whole archive (`launcher-cli install --full`). Printed: the patch's share of the archive, the publish time
#    with the patch and without (--no-patches, into a copy of the folder), both update
#    times, and each update's peak memory: the maximum resident set size from
#    /usr/bin/time -v (which counts the pages of mapped files too), and the peak anonymous
#    memory (RssAnon of launcher-cli and its children, added up, sampled every 10 ms).
#    Goals: patch <= 3% of the archive; update <= 0.15x the full update's time; peak
#    anonymous memory of the patch job < 64 MiB; publish with the patch <= 4x without.
# 2. Real data: consecutive releases of the npm package three (`npm pack`), each package
#    folder in Demo.app/Contents/Resources/ of a build, published one after the other. The
#    patch's size is printed beside the sum, over the files that changed, of
#    `zstd -19 --long=31 --patch-from=OLD NEW` (and of `xdelta3 -9 -e -s OLD NEW`), plus
#    `zstd -19` of each added file in both sums, and of the patch's parts: the records
#    (paths, digests, modes and times of every entry) and the frames. Goal: the patch
#    within 1.10x of the zstd sum.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

parts=${PARTS:-synthetic real}
three_versions=${THREE:-0.159.0 0.160.0 0.160.1}
build_dir=${BUILD_DIR:-build-bench-update}

need=()
for tool in curl bc zstd xdelta3; do command -v $tool >/dev/null || need+=("$tool"); done
command -v python3 >/dev/null || need+=(python3)
[[ -x /usr/bin/time ]] || need+=(time)
[[ $parts == *real* ]] && ! command -v npm >/dev/null && need+=(npm)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${need[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavon-update-bench.XXXXXX")
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "bench: building launcher-cli, ditto, tavon-publish and tavon-devserver (Release) in $build_dir"
# No release key, as bench/install_bench.sh: the releases here are unsigned. Configured every
# time, so that keys a folder was configured with before are dropped.
cmake -S backend -B "$build_dir" -DTAVON_PLATFORM_KEY=mac -DCMAKE_BUILD_TYPE=Release \
  -DTAVON_BUILD_TESTS=OFF -DTAVON_BUILD_SHELL=OFF -DTAVON_RELEASE_KEYS= -DTAVON_LOCAL_RELEASE_KEY= \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cmake --build "$build_dir" --target launcher-cli ditto tavon-publish tavon-devserver -j2 \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cli=$(realpath "$build_dir/launcher-cli")
publish=$(realpath "$build_dir/tavon-publish")
devserver=$(realpath "$build_dir/tavon-devserver")
ditto_dir=$(dirname "$(find "$(realpath "$build_dir")/tools" -type f -name ditto -perm -u+x | head -1)")
export PATH="$ditto_dir:$PATH"

load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
mib() { echo "scale=1; $1 / 1048576" | bc -l; }
ratio() { echo "scale=4; $1 / $2" | bc -l | sed 's/^\./0./'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The archive and the patch a publish wrote, as it names them: release_file archive|patch
# OUTPUT_FILE (nothing for a patch it left out).
release_file() { awk -v kind="$1" '$1 == kind {print $2}' "$2"; }

# publish VERSION BUILD_ID BUILD_DIR OUT_DIR BASE_URL [OPTIONS...]
publish_release() {
  "$publish" --project Demo --channel dev --version "$1" --build-id "$2" --executable Demo.app \
    --server-name Bench --server-host 127.0.0.1 --server-port 7777 --base-url "$5" "${@:6}" "$3" "$4"
}

# What a patch is made of, read by the rules of docs/patch-format.md: prints
# "ENTRIES OLD DELTA DATA FRAME_BYTES RECORD_BYTES"; fails on a patch it cannot read whole.
patch_anatomy() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
pos = 0
def take(n):
    global pos
    if pos + n > len(data): sys.exit("patch_anatomy: the patch ends early")
    pos += n
    return data[pos - n:pos]
def varint():
    value = shift = 0
    while True:
        byte = take(1)[0]
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80: return value
def text(): return take(varint())
assert take(8) == b"TAVPATCH" and int.from_bytes(take(4), "little") == 1, "not a patch"
for _ in range(4): text()
entries, build_bytes, written_bytes = varint(), varint(), varint()
sources = {b"o": 0, b"x": 0, b"n": 0}
frames = 0
seen = 0
while True:
    tag = take(1)
    if tag == b"e": break
    text()
    if tag == b"r": continue
    seen += 1
    varint(); varint()  # mode, time
    if tag == b"l": text()
    if tag != b"f": continue
    varint(); take(32)
    source = take(1)
    sources[source] += 1
    text() if source in (b"o", b"x") else None
    if source == b"o": continue
    if source == b"x": varint(); take(32)
    for _ in range(varint()):
        varint(); varint(); varint()
        size = varint()
        take(size)
        frames += size
assert pos == len(data) and seen == entries, "the patch does not add up"
print(entries, sources[b"o"], sources[b"x"], sources[b"n"], frames, len(data) - frames)
PY
}

# Runs COMMAND... under /usr/bin/time -v with standard output and error into $out_file;
# sets run_seconds, run_max_rss_kib and run_peak_anon_kib (the
# largest sum of RssAnon over the command and its children, sampled every 10 ms).
measure() {
  local start end timer
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >"$out_file" 2>&1 &
  timer=$!
  run_peak_anon_kib=$(python3 - "$timer" <<'PY'
import os, sys, time
root = int(sys.argv[1])
def tree(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    found += [int(child)] + tree(int(child))
    except OSError:
        pass
    return found
def anon(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"): return int(line.split()[1])
    except OSError:
        pass
    return 0
peak = 0
while True:
    try:
        with open(f"/proc/{root}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z": break
    except OSError:
        break
    peak = max(peak, sum(anon(pid) for pid in tree(root)))
    time.sleep(0.01)
print(peak)
PY
)
  local status=0
  wait "$timer" || status=$?
  end=$(now)
  run_seconds=$(echo "$end - $start" | bc -l)
  run_max_rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  return "$status"
}

synthetic() {
  local part=$work/synthetic
  mkdir -p "$part"
  echo "bench: making a 1 GiB build and its version 2 (load $(load))"
  python3 - "$part/v1" "$part/v2" <<'PY'
import os, random, shutil, sys
v1, v2 = sys.argv[1], sys.argv[2]
rng = random.Random(20261218)
MiB = 1 << 20
T1, T2 = 1767225600, 1767312000
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]
pool = b" ".join(rng.choice(words) for _ in range(1_200_000))
nibbles = bytes(i & 0x0f for i in range(256))
sparse = bytes(0 if i < 232 else i for i in range(256))

def content(kind, size):
    if kind == "random": return rng.randbytes(size)
    if kind == "text":
        out = bytearray()
        while len(out) < size:
            start = rng.randrange(len(pool) - 65536)
            out += pool[start:start + rng.randint(4096, 65536)]
        return bytes(out[:size])
    if kind == "nibbles": return rng.randbytes(size).translate(nibbles)
    return rng.randbytes(size).translate(sparse)

KINDS = ["random", "text", "nibbles", "sparse"]
WEIGHTS = [30, 30, 25, 15]
root = os.path.join(v1, "Demo.app", "Contents")
files = {}  # relative path -> (kind, mode)

def write(rel, data, mode=0o644, kind="random"):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(data)
    os.chmod(path, mode)
    files[rel] = (kind, mode)

pack_kinds = rng.choices(KINDS, WEIGHTS, k=512)
os.makedirs(os.path.join(root, "Resources", "Data"))
with open(os.path.join(root, "Resources", "Data", "main.pack"), "wb") as f:
    for kind in pack_kinds: f.write(content(kind, MiB))
files["Resources/Data/main.pack"] = ("mixed", 0o644)
write("MacOS/Demo", b"#!/bin/sh\necho demo\n" + content("nibbles", 2 * MiB), 0o755, "nibbles")
write("MacOS/helper", content("nibbles", 3 * MiB), 0o755, "nibbles")
write("Frameworks/Engine.framework/Versions/A/Engine", content("nibbles", 24 * MiB), 0o755, "nibbles")
write("Frameworks/Engine.framework/Versions/A/Resources/Info.plist", content("text", 4096))
for i in range(3):
    write(f"Frameworks/libplugin{i}.dylib", content("nibbles", 4 * MiB), 0o755, "nibbles")
fixed = sum(os.path.getsize(os.path.join(root, rel)) for rel in files)
folders = {"textures": ("random", "tex"), "audio": ("random", "ogg"), "levels": ("sparse", "lvl"),
           "scripts": ("text", "lua"), "meshes": ("nibbles", "mesh"), "locale": ("text", "txt")}
sizes = [rng.lognormvariate(0, 1.6) for _ in range(290)]
scale = (1024 * MiB - fixed) / sum(sizes)
sizes = [max(256, int(s * scale)) for s in sizes]
sizes[sizes.index(max(sizes))] += 1024 * MiB - fixed - sum(sizes)
for i, size in enumerate(sizes):
    folder = rng.choice(sorted(folders))
    kind, ext = folders[folder]
    write(f"Resources/{folder}/{folder[:3]}_{i:03d}.{ext}", content(kind, size), 0o644, kind)
links = {"Frameworks/Engine.framework/Versions/Current": "A",
         "Frameworks/Engine.framework/Engine": "Versions/Current/Engine",
         "Frameworks/Engine.framework/Resources": "Versions/Current/Resources",
         "Resources/current_level.lvl": next(p for p in sorted(files) if p.endswith(".lvl")).split("/", 1)[1]}
for rel, target in links.items(): os.symlink(target, os.path.join(root, rel))
for folder, subfolders, names in os.walk(v1):
    for name in names + subfolders:
        os.utime(os.path.join(folder, name), (T1, T1), follow_symlinks=False)
os.utime(v1, (T1, T1))

# Version 2: about 2% of the bytes.
shutil.copytree(v1, v2, symlinks=True)
root2 = os.path.join(v2, "Demo.app", "Contents")
changed = 0
touched = set()
pack = bytearray(open(os.path.join(root2, "Resources/Data/main.pack"), "rb").read())
for _ in range(40):  # 256 KiB edits spread through the pack
    at = rng.randrange(len(pack) - 256 * 1024)
    pack[at:at + 256 * 1024] = content(pack_kinds[at // MiB], 256 * 1024)
    changed += 256 * 1024
at = rng.randrange(len(pack) // 4, len(pack) // 2)
pack[at:at] = content("text", MiB)  # a block inserted...
changed += MiB
at = rng.randrange(len(pack) // 2, len(pack))
del pack[at:at + MiB // 2]  # ...and one cut out
open(os.path.join(root2, "Resources/Data/main.pack"), "wb").write(pack)
touched.add("Resources/Data/main.pack")
del pack
linked = "Resources/" + links["Resources/current_level.lvl"]
plain = sorted(rel for rel in files if rel.startswith("Resources/") and rel != linked and
               rel != "Resources/Data/main.pack" and
               256 * 1024 <= os.path.getsize(os.path.join(root, rel)) <= 8 * MiB)
picked = rng.sample(plain, 11)
for rel in picked[:8]:  # a quarter of each rewritten, the last one grown too
    path = os.path.join(root2, rel)
    data = bytearray(open(path, "rb").read())
    length = len(data) // 4
    at = rng.randrange(len(data) - length)
    data[at:at + length] = content(files[rel][0], length)
    changed += length
    if rel == picked[7]:
        data += content(files[rel][0], 512 * 1024)
        changed += 512 * 1024
    open(path, "wb").write(data)
    touched.add(rel)
renamed, removed, mode_changed = picked[8], picked[9], picked[10]
os.makedirs(os.path.join(root2, "Resources/moved"), exist_ok=True)
os.rename(os.path.join(root2, renamed), os.path.join(root2, "Resources/moved/renamed.bin"))
os.remove(os.path.join(root2, removed))
os.chmod(os.path.join(root2, mode_changed), 0o755)
with open(os.path.join(root2, "Resources/scripts/added.lua"), "wb") as f: f.write(content("text", 3 * MiB))
changed += 3 * MiB
touched |= {"Resources/scripts/added.lua", "Resources/moved", "Resources/scripts", "Resources",
            os.path.dirname(renamed), os.path.dirname(removed)}
for rel in touched: os.utime(os.path.join(root2, rel), (T2, T2))
total = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(v2) for n in ns
            if not os.path.islink(os.path.join(d, n)))
count = sum(len(ns) for _, _, ns in os.walk(v2))
print(f"bench: version 2: {count} files and links, {total / MiB:.0f} MiB, "
      f"{changed / MiB:.1f} MiB changed ({100 * changed / total:.1f}%)")
PY

  local port base rel=$part/release
  port=$(free_port)
  base=http://127.0.0.1:$port
  publish_release 1.0.0 b1 "$part/v1" "$rel" "$base" >/dev/null
  cp -a "$rel" "$part/release-no-patches"

  "$devserver" --root "$rel" --port "$port" >"$work/devserver.out" 2>"$work/devserver.err" &
  server_pid=$!
  for _ in $(seq 1 50); do grep -q serving "$work/devserver.out" 2>/dev/null && break; sleep 0.1; done
  grep -q serving "$work/devserver.out" || { echo "bench: tavon-devserver did not come up" >&2; exit 1; }

  # Version 1 installed in two HOMEs, as a player would have it.
  local manifest_url=$base/manifest/morvek-dev.json home
  for home in patch full; do
    mkdir -p "$part/home-$home"
    HOME=$part/home-$home "$cli" install "$manifest_url" >/dev/null
  done

  echo "bench: publishing version 2 with its patch, and without (load $(load))"
  local start end publish_patch publish_plain
  sync
  start=$(now)
  publish_release 1.0.1 b2 "$part/v2" "$rel" "$base" >"$work/publish.out"
  end=$(now)
  publish_patch=$(echo "$end - $start" | bc -l)
  sync
  start=$(now)
  publish_release 1.0.1 b2 "$part/v2" "$part/release-no-patches" "$base" --no-patches >/dev/null
  end=$(now)
  publish_plain=$(echo "$end - $start" | bc -l)
  local archive patch archive_bytes patch_bytes
  archive=$(release_file archive "$work/publish.out")
  patch=$(release_file patch "$work/publish.out")
  [[ -n $patch ]] || { echo "bench: publish wrote no patch:" >&2; cat "$work/publish.out" >&2; exit 1; }
  archive_bytes=$(stat -c %s "$archive")
  patch_bytes=$(stat -c %s "$patch")
  local anatomy
  read -r -a anatomy <<<"$(patch_anatomy "$patch")"

  echo "bench: updating through the patch, then through the archive (load $(load))"
  declare -A seconds max_rss peak_anon
  local requests
  local -A full_option=([patch]="" [full]=--full)
  for home in patch full; do
    sync
    requests=$(wc -l <"$work/devserver.err")
    out_file=$work/out-$home.txt
    # shellcheck disable=SC2086  # no option at all for the patch
    measure env HOME="$part/home-$home" "$cli" install ${full_option[$home]} "$manifest_url" ||
      { echo "bench: the $home update failed:" >&2; tail -5 "$out_file" >&2; exit 1; }
    seconds[$home]=$run_seconds max_rss[$home]=$run_max_rss_kib peak_anon[$home]=$run_peak_anon_kib
    tail -n +$((requests + 1)) "$work/devserver.err" >"$work/requests-$home.txt"
  done
  # The figures are a patch's only if the patch was used (and the archive not fetched after
  # all), and of the same build both ways.
  grep -qF "/builds/$(basename "$patch")" "$work/requests-patch.txt" &&
    ! grep -qF "/builds/$(basename "$archive")" "$work/requests-patch.txt" ||
    { echo "bench: the update did not go through the patch:" >&2; cat "$work/requests-patch.txt" >&2; exit 1; }
  local installed=Library/Application\ Support/com.tavon.launcher/versions/1.0.1
  diff -r --no-dereference "$part/home-patch/$installed" "$part/home-full/$installed" >/dev/null ||
    { echo "bench: the patched build differs from the unpacked one" >&2; exit 1; }

  echo
  echo "synthetic: 1 GiB build, version 1.0.0 -> 1.0.1 (load at the end $(load); 2 cores)"
  printf '  archive             %8s MiB\n' "$(mib "$archive_bytes")"
  printf '  patch               %8s MiB  = %s%% of the archive   (goal <= 3%%)\n' \
    "$(mib "$patch_bytes")" "$(echo "scale=2; 100 * $patch_bytes / $archive_bytes" | bc -l | sed 's/^\./0./')"
  printf '    %d entries: %d taken whole (o), %d decoded against an old file (x), %d new (n); frames %s MiB, records %s KiB\n' \
    "${anatomy[0]}" "${anatomy[1]}" "${anatomy[2]}" "${anatomy[3]}" "$(mib "${anatomy[4]}")" "$((anatomy[5] / 1024))"
  printf '  publish with patch  %8.1f s\n' "$publish_patch"
  printf '  publish, no patch   %8.1f s   with/without = %s   (goal <= 4)\n' "$publish_plain" \
    "$(ratio "$publish_patch" "$publish_plain")"
  printf '  update, patch       %8.1f s\n' "${seconds[patch]}"
  printf '  update, archive     %8.1f s   patch/archive = %s   (goal <= 0.15)\n' "${seconds[full]}" \
    "$(ratio "${seconds[patch]}" "${seconds[full]}")"
  printf '  peak anonymous memory (RssAnon of launcher-cli and children, sampled): patch %s MiB   (goal < 64 MiB), archive %s MiB\n' \
    "$(mib $((peak_anon[patch] * 1024)))" "$(mib $((peak_anon[full] * 1024)))"
  printf '  max RSS (/usr/bin/time -v, mapped file pages included): patch %s MiB, archive %s MiB\n' \
    "$(mib $((max_rss[patch] * 1024)))" "$(mib $((max_rss[full] * 1024)))"

  kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  server_pid=
  rm -rf "$part"
}

# Sets up one release of three as a build folder: BUILD_DIR VERSION
three_build() {
  local build=$1 version=$2
  mkdir -p "$build/Demo.app/Contents/MacOS" "$build/Demo.app/Contents/Resources"
  printf '#!/bin/sh\necho demo\n' >"$build/Demo.app/Contents/MacOS/Demo"
  chmod 755 "$build/Demo.app/Contents/MacOS/Demo"
  tar -xzf "$work/npm/three-$version.tgz" -C "$build/Demo.app/Contents/Resources"
}

real() {
  local part=$work/real versions
  read -r -a versions <<<"$three_versions"
  mkdir -p "$part" "$work/npm"
  echo "bench: npm pack three@${versions[*]}"
  local version
  for version in "${versions[@]}"; do
    (cd "$work/npm" && npm pack --silent "three@$version" >/dev/null)
  done
  echo
  echo "real data: the npm package three (load $(load); 2 cores)"
  printf '  %-18s %9s %9s %9s %9s %9s %9s %7s %7s\n' step archive patch records frames "zstd sum" \
    "xd3 sum" "p/zstd" "p/xd3"
  local i
  for ((i = 1; i < ${#versions[@]}; i++)); do
    local from=${versions[i - 1]} to=${versions[i]} step=$part/$i
    three_build "$step/old" "$from"
    three_build "$step/new" "$to"
    publish_release "$from" "$from" "$step/old" "$step/release" http://127.0.0.1:1 >/dev/null
    publish_release "$to" "$to" "$step/new" "$step/release" http://127.0.0.1:1 >"$step/publish.out"
    local patch patch_bytes anatomy
    patch=$(release_file patch "$step/publish.out")
    if [[ -n $patch ]]; then
      patch_bytes=$(stat -c %s "$patch")
      read -r -a anatomy <<<"$(patch_anatomy "$patch")"
    else
      patch_bytes=none anatomy=(0 0 0 0 0 0)  # publish left it out: not smaller than 90% of the archive
    fi
    local sums
    sums=$(python3 - "$step/old" "$step/new" <<'PY'
import filecmp, os, subprocess, sys
old, new = sys.argv[1], sys.argv[2]
def size_of(command):
    return len(subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout)
zstd = xd3 = 0
for folder, _, names in os.walk(new):
    for name in names:
        path = os.path.join(folder, name)
        before = os.path.join(old, os.path.relpath(path, new))
        if os.path.islink(path): continue
        if not os.path.isfile(before):
            added = size_of(["zstd", "-19", "-c", path])
            zstd += added
            xd3 += added
        elif not filecmp.cmp(before, path, shallow=False):
            zstd += size_of(["zstd", "-19", "--long=31", "--patch-from=" + before, "-c", path])
            xd3 += size_of(["xdelta3", "-9", "-e", "-c", "-s", before, path])
print(zstd, xd3)
PY
)
    local zstd_sum xd3_sum
    read -r zstd_sum xd3_sum <<<"$sums"
    printf '  %-18s %9d %9s %9d %9d %9d %9d %7s %7s\n' "$from -> $to" \
      "$(stat -c %s "$(release_file archive "$step/publish.out")")" "$patch_bytes" "${anatomy[5]}" \
      "${anatomy[4]}" "$zstd_sum" "$xd3_sum" \
      "$([[ $patch_bytes == none ]] && echo - || ratio "$patch_bytes" "$zstd_sum")" \
      "$([[ $patch_bytes == none ]] && echo - || ratio "$patch_bytes" "$xd3_sum")"
    printf '  %-18s %d entries: %d taken whole, %d against an old file, %d new\n' "" \
      "${anatomy[0]}" "${anatomy[1]}" "${anatomy[2]}" "${anatomy[3]}"
    rm -rf "$step"
  done
  echo "  sizes in bytes; zstd sum: zstd -19 --long=31 --patch-from of each changed file plus zstd -19"
  echo "  of each added file; xd3 sum: xdelta3 -9 -e -s of each changed file plus the same zstd -19"
  echo "  of each added file. Goal: p/zstd <= 1.10"
}

echo "bench: load $(load) at the start"
for part in $parts; do
  case $part in
    synthetic) synthetic ;;
    real) real ;;
    *) echo "bench: unknown part $part (synthetic, real)" >&2; exit 2 ;;
  esac
done
