#!/usr/bin/env bash
# Regenerates the launcher's one icon set from its one source image,
# backend/icons/icon-source.png (1024 x 1024, RGBA):
#
#   backend/icons/32x32.png, 128x128.png, 128x128@2x.png   the bundle's PNGs
#   backend/icons/icon.icns                                 the macOS bundle icon
#   backend/icons/icon.ico                                  the Windows icon
#   backend/src/shell/window_icon.cpp                       the window icon, 32 x 32 RGBA,
#                                                            from 32x32.png
#
# The outputs are committed, so building needs none of these tools; run this after
# changing the source image. Needs Debian's imagemagick and icnsutils (png2icns).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ICONS="$ROOT/backend/icons"
SOURCE="$ICONS/icon-source.png"
# By its Debian path: some machines put a different "convert" first on PATH.
IM=/usr/bin/convert

missing=()
[[ -x "$IM" ]] || missing+=(imagemagick)
command -v png2icns >/dev/null || missing+=(icnsutils)
if ((${#missing[@]})); then
  echo "make-icons: needs ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
fi

size=$(/usr/bin/identify -format '%wx%h' "$SOURCE")
[[ "$size" == 1024x1024 ]] || { echo "make-icons: $SOURCE is $size, not 1024x1024" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One square render of the source; no dates or profiles, so a rerun writes the same bytes.
render() {
  "$IM" "$SOURCE" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time PNG32:"$2"
}

render 32 "$ICONS/32x32.png"
render 128 "$ICONS/128x128.png"
render 256 "$ICONS/128x128@2x.png"

for px in 16 32 48 128 256 512 1024; do
  render "$px" "$work/icon_$px.png"
done
png2icns "$ICONS/icon.icns" "$work"/icon_{16,32,48,128,256,512,1024}.png >/dev/null
"$IM" "$work"/icon_{16,32,48,256}.png "$ICONS/icon.ico"

# The window icon compiled into the shell is the 32 x 32 PNG as raw pixels.
sh "$ROOT/backend/tools/window_icon/make_window_icon.sh"

echo "make-icons: wrote $(cd "$ICONS" && echo 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico) and window_icon.cpp"
