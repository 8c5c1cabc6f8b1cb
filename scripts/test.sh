#!/usr/bin/env bash
# Sets up, builds and runs every test: the backend suite (CTest) and the page tests.
#   scripts/test.sh             the full suite
#   scripts/test.sh --sanitize  the backend suite built with AddressSanitizer + UBSan
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --sanitize ]]; then
  scripts/setup.sh --tests --sanitize --build-dir build-sanitize
  # The window test drives a whole web engine, which is not what the sanitizers are for.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -LE window
  exit 0
fi

scripts/setup.sh --tests
ctest --test-dir build --output-on-failure
if [[ -f package.json ]]; then
  npm run --silent test:page
fi
