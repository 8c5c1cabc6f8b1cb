#!/usr/bin/env bash
# Figures for finding and starting the game:
#  - locate_executable when the direct join misses, on a generated install tree of 100,000
#    entries, against `find DIR -name NAME` in the same run (target: ratio <= 1.5);
#  - the time from launch_game to the game's first instruction (target: under 50 ms).
#   bench/locate_bench.sh [BUILD_DIR]   (default: build-bench-locate, an optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-bench-locate}

# Configured every time: a folder configured otherwise before is put right.
cmake -S backend -B "$build_dir" -DTAVON_PLATFORM_KEY=mac -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVON_BUILD_SHELL=OFF >/dev/null
cmake --build "$build_dir" --target bench_locate bench_game -j2 >/dev/null
bench="$build_dir/tools/bench_locate/bench_locate"

tree=$(mktemp -d /tmp/tavon-locate-bench.XXXXXX)
trap 'rm -rf "$tree"' EXIT

# 40 packs of 25 folders of about 99 files, plus the folders: 100,000 entries in all,
# with the game's binary in the middle of the tree.
python3 - "$tree" <<'PY'
import os, sys
root, total = sys.argv[1], 100_000
leaves = []
for a in range(40):
    pack = os.path.join(root, f"pak{a:02d}")
    os.mkdir(pack)
    for b in range(25):
        leaf = os.path.join(pack, f"dir{b:02d}")
        os.mkdir(leaf)
        leaves.append(leaf)
files = total - 40 - len(leaves)
for i in range(files):
    leaf = leaves[i % len(leaves)]
    name = "GameBinary" if i == files // 2 else f"asset{i:06d}.dat"
    open(os.path.join(leaf, name), "w").close()
count = sum(len(dirs) + len(names) for _, dirs, names in os.walk(root))
print(f"tree: {count} entries under {root}")
PY

echo "== name absent (the whole tree is listed by both)"
"$bench" locate "$tree" NoSuchBinary 9
echo "== name present in the middle of the tree"
"$bench" locate "$tree" GameBinary 9
echo "== launch"
"$bench" launch "$build_dir/tools/bench_locate/bench_game" 5
