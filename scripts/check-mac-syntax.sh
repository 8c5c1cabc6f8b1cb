#!/usr/bin/env bash
# Parses the macOS-only code on Debian, as far as that can be done without a Mac:
#   1. the Objective-C++ of backend/src/shell/cocoa/ (with ARC), by clang against
#      GNUstep's Foundation and AppKit, with stand-in declarations (mac-syntax/stubs/) for
#      WebKit, libdispatch and the AppKit calls GNUstep lacks;
#   2. the macOS files of the shared C++ (*_macos.cpp, and those named for CommonCrypto,
#      CoreFoundation and libcompression), with stand-ins for those libraries and Darwin's
#      posix_spawn extensions;
#   3. every C++ translation unit of a configured build with LLVM's libc++, the library
#      Apple's is built from, which shows standard-library features the Mac lacks.
# Syntax only: nothing is linked or run, and the stand-ins are only as right as their
# transcription of Apple's declarations (docs/macos.md names the header of each). Installs
# what it needs from Debian when it is missing: clang-16, libc++-16-dev, libc++abi-16-dev,
# libgnustep-gui-dev, libgnustep-base-dev and python3.
#
#   scripts/check-mac-syntax.sh [BUILD_DIR]   (a built build folder; default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
[[ -f "$BUILD/compile_commands.json" ]] || {
  echo "check-mac-syntax: $BUILD is not a configured build" >&2
  exit 2
}

missing=()
for package in clang-16 libc++-16-dev libc++abi-16-dev libgnustep-gui-dev libgnustep-base-dev \
  python3; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "check-mac-syntax: installing ${missing[*]}"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
STUBS="$ROOT/scripts/mac-syntax/stubs"
CLANG=/usr/lib/llvm-16/bin/clang++
GCC_OBJC=$(dirname "$(gcc -print-file-name=include/objc/objc.h)")/..
# A compiler that cannot start would print nothing this script reports on.
[[ -x "$CLANG" && -f "$GCC_OBJC/objc/objc.h" && -f /usr/include/GNUstep/AppKit/AppKit.h ]] || {
  echo "check-mac-syntax: clang-16, GNUstep or gcc's Objective-C headers are missing" >&2
  exit 2
}
cd "$ROOT/backend"

failed=0
report() {  # FILE OUTPUT: prints what concerns the project's own files
  local own
  own=$(grep -E "^(src|tests|tools)/|^$ROOT" <<<"$2" | grep -E 'error|warning' || true)
  if [[ -n "$own" ]]; then
    echo "== $1"
    echo "$own"
    failed=1
  fi
}

echo "1. Objective-C++ (shell/cocoa)"
for file in src/shell/cocoa/*.mm; do
  # GNUstep's headers themselves raise a few complaints under clang's ARC; only this
  # project's files are reported. GNUstep's NSMenu hands out id<NSMenuItem> where
  # Apple's hands out NSMenuItem*, hence the one warning turned off. A misspelt
  # @selector() names no declared method: -Wundeclared-selector reports it.
  out=$("$CLANG" -stdlib=libc++ -std=gnu++2b -fsyntax-only -x objective-c++ -fobjc-arc \
    -fobjc-runtime=gnustep-2.0 -fblocks -ferror-limit=0 -Wall -Wextra -Wundeclared-selector \
    -Wno-incompatible-pointer-types \
    -I"$STUBS" -I/usr/include/GNUstep -idirafter "$GCC_OBJC" -include "$STUBS/appkit_compat.h" \
    -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -D_NATIVE_OBJC_EXCEPTIONS \
    -Isrc -I"$BUILD/generated" "$file" 2>&1 || true)
  report "$file" "$out"
done

echo "2. macOS files of the shared C++"
for file in src/*/*_macos.cpp src/*/*_commoncrypto.cpp src/*/*_corefoundation.cpp \
  src/*/*_compression.cpp src/error.cpp; do
  flags=(-stdlib=libc++ -std=gnu++2b -fsyntax-only -Wall -Wextra -I"$STUBS"
    -include "$STUBS/spawn_apple.h" -include "$STUBS/darwin_files.h" -Isrc -I"$BUILD/generated")
  out=$("$CLANG" "${flags[@]}" -D__APPLE__ "$file" 2>&1 || true)
  # With __APPLE__, libc++'s <locale> (under <filesystem>) wants Darwin's <xlocale.h>, and
  # the file would not be parsed past it: such a file is parsed as it is, without it.
  if grep -q "'xlocale.h' file not found" <<<"$out"; then
    out=$("$CLANG" "${flags[@]}" "$file" 2>&1 || true)
  fi
  report "$file" "$out"
done

echo "3. Every C++ translation unit with libc++"
python3 - "$BUILD" "$CLANG" <<'PY' || failed=1
import concurrent.futures, json, os, shlex, subprocess, sys
build, clang = sys.argv[1], sys.argv[2]

def check(entry):
    source = entry["file"]
    args, skip = [], False
    for arg in shlex.split(entry["command"])[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-include", "-Xclang"):
            skip = True
        elif arg == "-c" or arg == source or arg.startswith(("-std=", "-fsanitize", "-Winvalid-pch")):
            pass
        elif arg.startswith(("-Werror", "-Wno-error")):
            pass  # g++'s own warning names, unknown to clang; any warning fails this check anyway
        else:
            args.append(arg)
    command = [clang, "-stdlib=libc++", "-std=gnu++2b", "-fsyntax-only", "-Wall", "-Wextra",
               "-Wno-unused-command-line-argument"] + args + [source]
    done = subprocess.run(command, capture_output=True, text=True, cwd=entry["directory"])
    if done.returncode != 0 or "warning:" in done.stderr:
        return "== " + source + "\n" + done.stderr[:4000]
    return None

entries = [e for e in json.load(open(os.path.join(build, "compile_commands.json")))
           if e["file"].endswith(".cpp") and "/gtk/" not in e["file"]]
if not entries:
    sys.exit("no C++ translation units in " + build)
with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
    complaints = [c for c in pool.map(check, entries) if c]
for complaint in complaints:
    print(complaint)
sys.exit(1 if complaints else 0)
PY

((failed == 0)) && echo "mac syntax: no complaints"
exit "$failed"
