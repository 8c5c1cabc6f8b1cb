#!/usr/bin/env bash
# Sets up and builds the launcher, then starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/launcher-cli --help
