#!/usr/bin/env bash
# Builds the libFuzzer harnesses of backend/fuzz/ (clang, AddressSanitizer, UBSan) and
# runs each for SECONDS (default 600), as many at once as there are cores.
#   scripts/fuzz.sh [SECONDS]
# A harness starts from its seeds in backend/fuzz/corpus/NAME/ and keeps the inputs it
# finds in build-fuzz/corpus/NAME/. A crash is saved in build-fuzz/crashes/NAME/ and fails
# the run; turn it into a regular test case and keep it among the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }
build=build-fuzz
scripts/setup.sh --fuzz --build-dir "$build"

# Names in crash reports, when a symbolizer is at hand (clang's runtime looks only beside
# clang-16 by itself).
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[[ -n "$symbolizer" ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer

harnesses=("$build"/fuzz/bin/*_fuzz)
[[ -x "${harnesses[0]}" ]] || { echo "fuzz: no harness was built" >&2; exit 1; }

# Runs one harness for its SECONDS; leaves $build/NAME.done when it ran and did not fail.
fuzz_one() {
  local harness=$1 name corpus crashes log
  name=$(basename "$harness")
  corpus=$build/corpus/$name
  crashes=$build/crashes/$name
  log=$build/$name.log
  mkdir -p "$corpus" "$crashes"
  rm -f "$build/$name.done"
  local inputs=("$corpus")
  [[ -d backend/fuzz/corpus/$name ]] && inputs+=("backend/fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "${inputs[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $name /" || true
    touch "$build/$name.done"
  fi
}

# One harness per core at a time: each still has a core to itself for its SECONDS.
slots=$(nproc)
for harness in "${harnesses[@]}"; do
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  fuzz_one "$harness" &
done
wait

failed=()
for harness in "${harnesses[@]}"; do
  name=$(basename "$harness")
  if [[ ! -f $build/$name.done ]]; then
    failed+=("$name")
    echo "== $name" >&2
    tail -n 60 "$build/$name.log" >&2
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "fuzz: ${#harnesses[@]} harnesses, no failure"
