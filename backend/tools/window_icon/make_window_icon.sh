#!/bin/sh
# Regenerates src/shell/window_icon.cpp (the window icon as 32 x 32 raw RGBA pixels)
# from icons/32x32.png. Needs ImageMagick; run it after changing the icon and commit the
# result, so that building the launcher needs no image tools.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
png="$here/icons/32x32.png"
out="$here/src/shell/window_icon.cpp"

rgba=$(convert "$png" -background none -gravity center -extent 32x32 -depth 8 rgba:- | od -An -v -tu1)
count=$(printf '%s\n' "$rgba" | wc -w)
[ "$count" -eq 4096 ] || { echo "expected 4096 bytes of RGBA, got $count" >&2; exit 1; }

{
  echo "// Generated from icons/32x32.png by tools/window_icon/make_window_icon.sh; do not edit."
  echo '#include "shell/app_config.hpp"'
  echo
  echo "namespace tavon::shell {"
  echo "namespace {"
  echo "// clang-format off"
  echo "constexpr unsigned char kIcon[kWindowIconSize * kWindowIconSize * 4] = {"
  printf '%s\n' "$rgba" | tr -s ' \n' '\n\n' | sed '/^$/d' | paste -sd, | sed 's/,/, /g' | fold -w 96 -s | sed 's/ *$//; s/^/    /'
  echo "};"
  echo "// clang-format on"
  echo "}  // namespace"
  echo
  echo "std::span<const unsigned char, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba() {"
  echo "  return kIcon;"
  echo "}"
  echo
  echo "}  // namespace tavon::shell"
} > "$out"
echo "wrote $out"
