#!/usr/bin/env bash
# Installs what the launcher needs on Debian 12 (only what is missing) and builds it.
#   scripts/setup.sh [--tests] [--sanitize] [--fuzz] [--build-dir DIR] [--cmake-arg ARG]...
#                    [--package P]...
# Run as root (or with sudo available) on a fresh machine; later runs only rebuild.
# --fuzz builds only the libFuzzer harnesses, with clang (see scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
sanitize=0
fuzz=0
build_dir=build
cmake_args=()
extra_packages=()
while (($#)); do
  case "$1" in
    --tests) with_tests=1 ;;
    --sanitize) sanitize=1 ;;
    --fuzz) fuzz=1 ;;
    --build-dir) build_dir=$2; shift ;;
    --cmake-arg) cmake_args+=("$2"); shift ;;
    --package) extra_packages+=("$2"); shift ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

packages=(
  build-essential cmake pkg-config git ca-certificates
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libarchive-dev libbrotli-dev libutf8proc-dev libzstd-dev
  libcpp-httplib-dev libcli11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav fonts-nanum
  xdg-utils zip unzip
)
if ((with_tests)); then
  packages+=(
    googletest libgtest-dev libgmock-dev openssl python3 procps
    xvfb xauth webkit2gtk-driver dbus-x11 imagemagick chromium libarchive-tools
    xdotool x11-utils openbox nginx-light varnish
  )
fi
# Debian 12's newest clang; libclang-rt holds libFuzzer and the sanitizers' runtimes.
((fuzz)) && packages+=(clang-16 libclang-rt-16-dev)
packages+=("${extra_packages[@]}")

# Node.js may come from elsewhere than Debian (with its own npm); take Debian's only when
# there is none.
if ((with_tests)) && ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The page tests' packages; a sanitizer build runs no page test.
if ((with_tests && !sanitize)) && [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

# Every development, demo and test build in this repository is a macOS-keyed build, so the
# macOS code paths are the ones exercised here.
cmake_args+=(-DTAVON_PLATFORM_KEY=mac -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if ((with_tests)); then cmake_args+=(-DTAVON_BUILD_TESTS=ON); else cmake_args+=(-DTAVON_BUILD_TESTS=OFF); fi
((sanitize)) && cmake_args+=(-DTAVON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
build_target=()
if ((fuzz)); then
  cmake_args+=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
    -DTAVON_BUILD_FUZZERS=ON -DTAVON_BUILD_SHELL=OFF)
  build_target=(--target fuzzers)
fi
[[ "${CI:-}" == true ]] && cmake_args+=(-DTAVON_WERROR=ON)

cmake -S backend -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" "${build_target[@]}"
