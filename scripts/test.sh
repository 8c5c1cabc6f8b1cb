#!/usr/bin/env bash
# Sets up, builds and runs every test: the backend suite and the window's end-to-end test
# (CTest), then the page tests.
#   scripts/test.sh             the full suite
#   scripts/test.sh --quick     the backend's unit tests only, for the inner loop: rebuilds
#                               build-tests/ (setting it up first if it is not there yet)
#   scripts/test.sh --sanitize  the backend suite built with AddressSanitizer + UBSan
# The backend tests carry CTest labels: `unit` (in-process, quick), `process` (they start
# launcher-cli, the release tools, a game or a server) and `window` (the real window).
set -euo pipefail
cd "$(dirname "$0")/.."

# Most tests wait on child processes, servers and timers rather than computing, so a few
# more at once than there are cores keeps the cores busy.
jobs=$(($(nproc) * 2))

if [[ "${1:-}" == --sanitize ]]; then
  # The window test drives a whole web engine, which is not what the sanitizers are for,
  # so this build leaves the window out. Its own release key, as the test build has one:
  # the signed releases that launcher-cli installs run under the sanitizers too.
  scripts/setup.sh --tests --sanitize --build-dir build-sanitize \
    --cmake-arg -DTAVON_BUILD_SHELL=OFF \
    --cmake-arg "-DTAVON_LOCAL_RELEASE_KEY=$PWD/build-sanitize/test-release-key" \
    --cmake-arg "-DTAVON_LAUNCHER_FEED_URL=http://127.0.0.1:8799/launcher/feed.json"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE window
  exit 0
fi

# The test build of the launcher may be driven by WebKitWebDriver, and its release and
# sign-in addresses point at the end-to-end test's own local server. It trusts a test-only
# release key made in its build folder, so what the tests install is signed.
e2e=http://127.0.0.1:${TAVON_E2E_PORT:-8799}
setup_tests() {
  scripts/setup.sh --tests --build-dir build-tests \
    --cmake-arg -DTAVON_TEST_AUTOMATION=ON \
    --cmake-arg "-DTAVON_MANIFEST_URL=$e2e/manifest/morvek-dev.json" \
    --cmake-arg "-DTAVON_AUTH_BASE_URL=$e2e" \
    --cmake-arg "-DTAVON_LAUNCHER_FEED_URL=$e2e/launcher/feed.json" \
    --cmake-arg "-DTAVON_LOCAL_RELEASE_KEY=$PWD/build-tests/test-release-key" "$@"
}

if [[ "${1:-}" == --quick ]]; then
  if [[ -f build-tests/CMakeCache.txt ]]; then
    cmake --build build-tests -j"$(nproc)"
  else
    setup_tests
  fi
  ctest --test-dir build-tests --output-on-failure -j"$jobs" -L unit
  exit 0
fi

setup_tests
ctest --test-dir build-tests --output-on-failure -j"$jobs"
npm run --silent test:page
