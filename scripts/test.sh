#!/usr/bin/env bash
# Sets up, builds and runs every test: the backend suite and the window's end-to-end test
# (CTest), then the page tests.
#   scripts/test.sh             the full suite
#   scripts/test.sh --sanitize  the backend suite built with AddressSanitizer + UBSan
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --sanitize ]]; then
  scripts/setup.sh --tests --sanitize --build-dir build-sanitize
  # The window test drives a whole web engine, which is not what the sanitizers are for.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -LE e2e
  exit 0
fi

# The test build of the launcher may be driven by WebKitWebDriver, and its release and
# sign-in addresses point at the end-to-end test's own local server. It trusts a test-only
# release key made in its build folder, so what the tests install is signed.
e2e=http://127.0.0.1:${TAVON_E2E_PORT:-8799}
scripts/setup.sh --tests --build-dir build-tests \
  --cmake-arg -DTAVON_TEST_AUTOMATION=ON \
  --cmake-arg "-DTAVON_MANIFEST_URL=$e2e/manifest/morvek-dev.json" \
  --cmake-arg "-DTAVON_AUTH_BASE_URL=$e2e" \
  --cmake-arg "-DTAVON_LOCAL_RELEASE_KEY=$PWD/build-tests/test-release-key"
ctest --test-dir build-tests --output-on-failure
npm run --silent test:page
