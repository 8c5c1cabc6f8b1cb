#!/usr/bin/env bash
# Regenerates every file under src/assets/: the emblem, the key art (still, poster and
# looping video) and the display font. The outputs are committed, so the C++ build never
# needs ImageMagick or ffmpeg; run this only to change the artwork.
#
#   scripts/make-page-assets.sh            # writes into src/assets/
#   scripts/make-page-assets.sh --preview  # also keeps the layers in build/page-assets/
#
# The art is drawn at twice the output size and scaled down at the end, so the slow
# parallax drift of the video moves in half-pixel steps instead of visible one-pixel jumps.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/src/assets"
WORK="$ROOT/build/page-assets"
KEEP_WORK=0
[[ "${1:-}" == "--preview" ]] && KEEP_WORK=1

# ImageMagick is called by its Debian path: some machines put a different "convert" first.
IM=/usr/bin/convert
identify() { /usr/bin/identify "$@"; }

ensure_tools() {
  local missing=()
  [[ -x "$IM" ]] || missing+=(imagemagick)
  command -v ffmpeg >/dev/null || missing+=(ffmpeg)
  command -v ffprobe >/dev/null || missing+=(ffmpeg)
  command -v woff2_decompress >/dev/null || missing+=(woff2)
  command -v npm >/dev/null || missing+=(npm)
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# ---- geometry helpers ---------------------------------------------------------------
#
# Coordinates below are written in output pixels (1280 x 720). Every layer is a 2x canvas
# of LW x LH with a margin of MX, MY around the visible frame, so that the layers can drift.
S=2
MX=160
MY=90
FW=$((1280 * S))
FH=$((720 * S))
LW=$((FW + 2 * MX))
LH=$((FH + 2 * MY))

# "x,y x,y ..." in output pixels -> layer pixels.
pts() {
  tr ' ' '\n' <<<"$*" | awk -F, -v s=$S -v mx=$MX -v my=$MY \
    'NF == 2 { printf "%g,%g ", $1 * s + mx, $2 * s + my }'
}

# Mirrors "x,y ..." about the vertical line x = axis.
mirror() {
  local axis=$1
  shift
  tr ' ' '\n' <<<"$*" | awk -F, -v a="$axis" 'NF == 2 { printf "%g,%g ", 2 * a - $1, $2 }'
}

# A mountain ridge as a closed polygon in layer pixels, by midpoint displacement.
#   ridge SEED BASE_Y ROUGHNESS DIP_X DIP_WIDTH DIP_DEPTH
# DIP lowers the ridge around DIP_X (positive depth = lower), which opens a valley.
ridge() {
  awk -v seed="$1" -v base="$2" -v rough="$3" -v dx="$4" -v dw="$5" -v dd="$6" \
    -v s=$S -v mx=$MX -v my=$MY -v bottom=800 'BEGIN {
      srand(seed)
      n = 1; X[0] = -90; X[1] = 1370
      Y[0] = base + (rand() - 0.5) * rough; Y[1] = base + (rand() - 0.5) * rough
      d = rough
      for (level = 0; level < 8; level++) {
        m = 0
        for (i = 0; i < n; i++) {
          NX[m] = X[i]; NY[m] = Y[i]; m++
          NX[m] = (X[i] + X[i + 1]) / 2
          NY[m] = (Y[i] + Y[i + 1]) / 2 + (rand() - 0.5) * d; m++
        }
        NX[m] = X[n]; NY[m] = Y[n]; n = m
        for (i = 0; i <= n; i++) { X[i] = NX[i]; Y[i] = NY[i] }
        d *= 0.56
      }
      printf "%g,%g ", X[0] * s + mx, bottom * s + my
      for (i = 0; i <= n; i++) {
        y = Y[i] + dd * exp(-((X[i] - dx) / dw) ^ 2)
        printf "%g,%g ", X[i] * s + mx, y * s + my
      }
      printf "%g,%g", X[n] * s + mx, bottom * s + my
    }'
}

# ---- the emblem -------------------------------------------------------------------------

make_logo() {
  # One angular eye; the other is its mirror image about the emblem's centre line.
  local eye="20,30 212,94 226,122 182,168 92,162 42,108"
  local glint="48,46 196,96 188,104 64,64"
  local pupil="150,108 170,113 164,156 152,152"
  "$IM" -size 489x194 xc:none \
    -fill '#ffda04' -stroke black -strokewidth 12 \
    -draw "stroke-linejoin miter polygon $eye" \
    -draw "stroke-linejoin miter polygon $(mirror 244.5 "$eye")" \
    -stroke none -fill '#fff07a' \
    -draw "polygon $glint" -draw "polygon $(mirror 244.5 "$glint")" \
    -fill black \
    -draw "polygon $pupil" -draw "polygon $(mirror 244.5 "$pupil")" \
    -define png:color-type=6 "PNG32:$OUT/logo.png"
}

# ---- the display font ---------------------------------------------------------------------
#
# Orbitron (SIL Open Font License) from the pinned npm package: its Latin variable woff2,
# weight axis 400-900, unpacked to TrueType, with the licence kept beside it.
make_font() {
  local pkg="$ROOT/node_modules/@fontsource-variable/orbitron"
  local woff2="$pkg/files/orbitron-latin-wght-normal.woff2"
  if [[ ! -f "$woff2" ]]; then
    (cd "$ROOT" && npm ci --no-audit --no-fund)
  fi
  cp "$woff2" Orbitron.woff2
  woff2_decompress Orbitron.woff2
  cp Orbitron.ttf "$OUT/fonts/Orbitron.ttf"
  cp "$pkg/LICENSE" "$OUT/fonts/OFL.txt"
}

# ---- key-art layers ------------------------------------------------------------------------

# Layer-pixel position of an output-pixel coordinate.
lx() { echo $(($1 * S + MX)); }
ly() { echo $(($1 * S + MY)); }

# A soft elliptical glow on black: glow W H COLOUR FALLOFF OUT (sizes in layer pixels).
glow() {
  "$IM" -size "$1x$2" -define gradient:extent=ellipse radial-gradient:"$3"-black \
    -evaluate pow "$4" "$5"
}

# A full-layer black canvas with one glow centred at output pixel (X, Y).
glow_at() {
  local x=$1 y=$2 w=$3 h=$4 colour=$5 falloff=$6 out=$7
  glow "$w" "$h" "$colour" "$falloff" glow_piece.png
  "$IM" -size ${LW}x${LH} xc:black glow_piece.png -gravity northwest \
    -geometry +$(($(lx "$x") - w / 2))+$(($(ly "$y") - h / 2)) -compose screen -composite "$out"
}

# The lit edge of a silhouette: its mask minus the mask moved away from the light.
#   edge_light MASK DX DY COLOUR OUT
edge_light() {
  "$IM" "$1" \( "$1" -roll "$2$3" \) -compose dst_out -composite \
    -fill "$4" -colorize 100 -channel A -blur 0x1 +channel "$5"
}

# Fades a layer's alpha with the glow's reach, so rims burn only near the light.
near_glow() {
  "$IM" "$1" \( +clone -alpha extract reach.png -compose multiply -composite \) \
    -compose copy_opacity -composite "$2"
}

# Fills a mask with a vertical colour ramp: fill_ramp MASK TOP_Y BOTTOM_Y TOP BOTTOM OUT
fill_ramp() {
  local top=$(ly "$2") bottom=$(ly "$3")
  "$IM" \( -size ${LW}x$top xc:"$4" \) \
    \( -size ${LW}x$((bottom - top)) gradient:"$4"-"$5" \) \
    \( -size ${LW}x$((LH - bottom)) xc:"$5" \) -append \
    "$1" -compose copy_opacity -composite "$6"
}

# Sky, stars, the ringed planet, the horizon glow and the far haze ridge.
make_back_layer() {
  "$IM" \( -size ${LW}x$(ly 250) gradient:'#010208'-'#080c19' \) \
    \( -size ${LW}x$((220 * S)) gradient:'#080c19'-'#2e2414' \) \
    \( -size ${LW}x$((LH - $(ly 470))) gradient:'#2e2414'-'#040303' \) \
    -append sky.png

  # Stars: sparse single pixels plus a few brighter ones, thinning out toward the horizon.
  "$IM" -size ${LW}x${LH} xc:black -seed 11 +noise Random -channel G -separate +channel \
    -threshold 99.88% star_small.png
  "$IM" -size ${LW}x${LH} xc:black -seed 29 +noise Random -channel G -separate +channel \
    -threshold 99.988% -morphology Dilate Disk:1.2 -blur 0x0.8 star_big.png
  "$IM" \( -size ${LW}x$(ly 420) gradient:white-black \) \
    \( -size ${LW}x$((LH - $(ly 420))) xc:black \) -append star_fade.png
  "$IM" star_small.png star_big.png -compose lighten -composite \
    star_fade.png -compose multiply -composite -evaluate multiply 0.75 stars.png

  glow_at 780 480 $((1500 * S)) $((520 * S)) '#a85c0c' 1.5 glow_wide.png
  glow_at 780 486 $((620 * S)) $((170 * S)) '#ffd21a' 1.9 glow_core.png
  # How far the glow reaches; rim lights are scaled by it.
  glow_at 780 470 $((1100 * S)) $((520 * S)) white 0.9 reach.png

  # Ringed planet: the far half of the ring, the disc, then the near half over it.
  local P=1000 c=500 r=250
  "$IM" -size ${P}x${P} xc:none -fill none \
    -stroke 'rgba(255,214,120,0.28)' -strokewidth 4 -draw "ellipse $c,$c 470,96 180,360" \
    -stroke 'rgba(255,214,120,0.12)' -strokewidth 14 -draw "ellipse $c,$c 420,84 180,360" \
    ring_far.png
  "$IM" -size ${P}x${P} xc:none -fill none \
    -stroke 'rgba(255,214,120,0.50)' -strokewidth 4 -draw "ellipse $c,$c 470,96 0,180" \
    -stroke 'rgba(255,214,120,0.22)' -strokewidth 14 -draw "ellipse $c,$c 420,84 0,180" \
    ring_near.png
  "$IM" -size ${P}x${P} xc:none -fill white -draw "circle $c,$c $c,$((c - r))" disc_mask.png
  # Faint cloud bands: noise stretched along the equator.
  "$IM" -size 6x160 xc:gray50 -seed 17 +noise Random -channel G -separate +channel \
    -blur 0x1.5 -resize ${P}x${P}\! +level 36%,64% bands.png
  "$IM" -size ${P}x${P} radial-gradient:'#1c2336'-'#040509' -roll -120+120 \
    bands.png -compose soft_light -composite \
    disc_mask.png -compose copy_opacity -composite disc.png
  # The lit limb faces the glow, down and to the left.
  "$IM" disc_mask.png \( disc_mask.png -roll +14-14 \) -compose dst_out -composite \
    -channel A -blur 0x2 +channel -fill '#ffcf55' -colorize 100 limb.png
  "$IM" limb.png -channel A -blur 0x22 -evaluate multiply 0.7 +channel halo.png
  "$IM" ring_far.png halo.png -compose over -composite disc.png -compose over -composite \
    limb.png -compose over -composite ring_near.png -compose over -composite \
    -background none -rotate -14 -gravity center -extent ${P}x${P} planet.png

  # The far ridge: hazed, with its crest warmed where it meets the glow.
  "$IM" -size ${LW}x${LH} xc:none -fill white \
    -draw "polygon $(ridge 7 455 120 780 260 55)" far_mask.png
  fill_ramp far_mask.png 420 620 '#262631' '#0b0e17' far_fill.png
  edge_light far_mask.png +0 +3 '#ffb648' far_crest_all.png
  near_glow far_crest_all.png far_crest.png

  "$IM" sky.png stars.png -compose screen -composite \
    glow_wide.png -compose screen -composite \
    planet.png -gravity northwest -geometry +$(($(lx 1040) - P / 2))+$(($(ly 180) - P / 2)) \
    -compose over -composite \
    glow_core.png -compose screen -composite \
    far_fill.png -compose over -composite far_crest.png -compose over -composite \
    -alpha off back.png
}

# The part of the glow that breathes in the video, on black, added over the back layer.
make_pulse_layer() {
  glow_at 780 478 $((780 * S)) $((250 * S)) '#ff9f00' 2.0 pulse.png
}

# The mid ridge and the citadel, whose left faces catch the glow.
make_mid_layer() {
  local spire="760,130 768,250 776,254 786,410 800,418 806,600 714,600 720,418 734,410 744,254 752,250"
  local west="688,318 696,392 706,398 712,600 664,600 670,398 680,392"
  local east
  east="$(mirror 760 "688,350 696,414 706,420 712,600 664,600 670,420 680,414")"
  local bridge="680,468 840,468 840,480 680,480"

  "$IM" -size ${LW}x${LH} xc:none -fill white \
    -draw "polygon $(ridge 21 532 140 780 240 45)" mid_ridge_mask.png
  fill_ramp mid_ridge_mask.png 470 640 '#15151c' '#07080c' mid_ridge.png
  edge_light mid_ridge_mask.png +0 +3 '#ffa83a' mid_crest_all.png
  near_glow mid_crest_all.png mid_crest.png

  "$IM" -size ${LW}x${LH} xc:none -fill white \
    -draw "polygon $(pts "$spire")" -draw "polygon $(pts "$west")" \
    -draw "polygon $(pts "$east")" -draw "polygon $(pts "$bridge")" towers_mask.png
  "$IM" towers_mask.png -fill '#050609' -colorize 100 towers.png
  edge_light towers_mask.png +5 +0 'rgba(255,178,60,0.8)' towers_rim.png

  # Window lights: a fixed scatter over the three towers, and the beacon at the tip.
  local lights="" spot x y
  for spot in 760,196 758,232 762,288 756,318 764,350 760,386 752,440 768,452 \
    744,500 776,512 760,532 690,360 688,420 684,470 694,500 832,392 836,440 830,482 826,522; do
    x=$(lx "${spot%,*}") y=$(ly "${spot#*,}")
    lights+="rectangle $((x - 2)),$((y - 3)) $((x + 2)),$((y + 3)) "
  done
  local bx=$(lx 760) by=$(ly 130)
  # Glows are drawn on a transparent canvas of their own colour, so blurring the alpha
  # spreads light instead of a dark fringe.
  "$IM" -size ${LW}x${LH} xc:'rgba(255,210,58,0)' -fill '#ffd23a' -draw "$lights" \
    -fill '#fff6b0' -draw "circle $bx,$by $((bx + 5)),$by" lights.png
  "$IM" lights.png -channel A -blur 0x7 +channel lights_glow.png
  "$IM" -size ${LW}x${LH} xc:'rgba(255,218,4,0)' -fill 'rgba(255,218,4,0.85)' \
    -draw "circle $bx,$by $((bx + 12)),$by" -channel A -blur 0x20 +channel beacon.png

  # The citadel stands behind the mid ridge, which hides its footing.
  "$IM" towers.png towers_rim.png -compose over -composite \
    beacon.png -compose over -composite lights_glow.png -compose over -composite \
    lights.png -compose over -composite \
    mid_ridge.png -compose over -composite mid_crest.png -compose over -composite mid.png
}

# Ground fog: tileable noise, so its drift can wrap around without a seam.
make_fog_layer() {
  local tile=$FW
  # Coarse noise stretched much wider than high gives long wisps rather than blobs.
  "$IM" -size 96x220 xc:gray50 -seed 5 +noise Random -channel G -separate +channel \
    -virtual-pixel tile -blur 0x3 -auto-level -resize ${tile}x${LH}\! \
    -sigmoidal-contrast 5x55% fog_noise.png
  "$IM" \( -size ${tile}x$(ly 470) xc:black \) \
    \( -size ${tile}x$((90 * S)) gradient:black-white \) \
    \( -size ${tile}x$((90 * S)) gradient:white-black \) \
    \( -size ${tile}x$((LH - $(ly 650))) xc:black \) -append fog_band.png
  "$IM" fog_noise.png fog_band.png -compose multiply -composite \
    -evaluate multiply 0.26 fog_alpha.png
  "$IM" -size ${tile}x${LH} xc:'#7d7a8a' fog_alpha.png -compose copy_opacity -composite fog_tile.png
  "$IM" fog_tile.png fog_tile.png +append fog.png
}

# Near ground, the watcher on the right-hand outcrop, and a rock spur on the left.
make_front_layer() {
  local outcrop="880,800 898,646 930,622 970,608 1000,600 1046,602 1072,614 1120,650 1200,662 1400,640 1400,800"
  local spur="-100,800 -100,470 -40,482 20,522 90,556 150,604 210,644 280,702 330,800"
  local cloak="1005,554 1015,554 1027,601 995,601"
  local hx=$(lx 1010) hy=$(ly 547)
  "$IM" -size ${LW}x${LH} xc:none -fill white \
    -draw "polygon $(ridge 43 700 80 700 380 40)" \
    -draw "polygon $(pts "$outcrop")" -draw "polygon $(pts "$spur")" \
    -draw "polygon $(pts "$cloak")" -draw "circle $hx,$hy $((hx + 5 * S)),$hy" \
    -stroke white -strokewidth $((2 * S)) -draw "line $(pts "1033,540 1031,602")" \
    front_mask.png
  "$IM" front_mask.png -fill '#020203' -colorize 100 front_fill.png
  edge_light front_mask.png +1 +3 'rgba(255,176,64,0.55)' front_rim_all.png
  near_glow front_rim_all.png front_rim.png
  "$IM" front_fill.png front_rim.png -compose over -composite front.png
}

# ---- video and still -----------------------------------------------------------------------
#
# Every motion is a whole sine period over the 10 s clip, so frame 240 equals frame 0 and
# the loop has no seam. Deeper layers drift less (parallax); the fog wraps one tile width.
render() {
  local out_format=$1
  local th='(2*PI*t/10)'
  local pulse="(0.55+0.45*sin(2*PI*T/10))"
  local g=""
  g+="[0:v]format=gbrp[back];"
  # The glow is smooth, so its brightness is modulated on a small copy and scaled back up.
  g+="[1:v]scale=360:-1,format=gbrp,"
  g+="geq=r='r(X,Y)*$pulse':g='g(X,Y)*$pulse':b='b(X,Y)*$pulse',"
  g+="scale=${LW}:${LH}:flags=bicubic,format=gbrp[pulse];"
  g+="[back][pulse]blend=all_mode=screen,format=rgba[sky];"
  g+="[2:v]format=rgba[mid];[3:v]format=rgba[fog];[4:v]format=rgba[front];"
  g+="color=black:s=${FW}x${FH}:r=24:d=10,format=rgb24[canvas];"
  g+="[canvas][sky]overlay=x='-$MX-16*sin$th':y='-$MY-6*cos$th':format=rgb[c1];"
  g+="[c1][mid]overlay=x='-$MX-40*sin$th':y='-$MY-12*cos$th':format=rgb[c2];"
  g+="[c2][fog]overlay=x='-mod(t*$FW/10\\,$FW)':y='-$MY-12*cos$th':format=rgb[c3];"
  g+="[c3][front]overlay=x='-$MX-90*sin$th':y='-$MY-22*cos$th':format=rgb[c4];"
  g+="[c4]scale=1280:720:flags=lanczos,format=$out_format[out]"
  local inputs=()
  local layer
  for layer in back pulse mid fog front; do
    inputs+=(-loop 1 -framerate 24 -t 10 -i "$layer.png")
  done
  shift
  ffmpeg -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$g" -map '[out]' "$@"
}

# Fails loudly if an output drifts from what the page and the packer expect.
check_outputs() {
  local got
  got=$(identify -format '%w %h %[channels]' "$OUT/logo.png")
  [[ "$got" == "489 194 srgba" ]] || { echo "logo.png: $got" >&2; return 1; }
  got=$(identify -format '%w %h %[channels]' "$OUT/hero.png")
  [[ "$got" == "1280 720 srgb" ]] || { echo "hero.png: $got" >&2; return 1; }
  got=$(ffprobe -v error -select_streams v -count_frames \
    -show_entries stream=codec_name,width,height,nb_read_frames,r_frame_rate -of csv=p=0 "$OUT/hero.mp4")
  [[ "$got" == "h264,1280,720,24/1,240" ]] || { echo "hero.mp4: $got" >&2; return 1; }
  got=$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$OUT/hero.mp4")
  [[ -z "$got" ]] || { echo "hero.mp4 has an audio stream" >&2; return 1; }
}

main() {
  ensure_tools
  rm -rf "$WORK"
  mkdir -p "$OUT/fonts" "$WORK"
  cd "$WORK"
  make_font
  make_logo
  make_back_layer
  make_pulse_layer
  make_mid_layer
  make_fog_layer
  make_front_layer
  render rgb24 -frames:v 1 "$OUT/hero.png"
  "$IM" "$OUT/hero.png" -quality 90 -sampling-factor 4:2:0 "$OUT/hero_poster.jpg"
  render yuv420p -frames:v 240 -r 24 -an -c:v libx264 -preset slow -profile:v high \
    -crf 20 -maxrate 2600k -bufsize 5200k -movflags +faststart "$OUT/hero.mp4"
  check_outputs
  cd "$ROOT"
  ((KEEP_WORK)) || rm -rf "$WORK"
  ls -l "$OUT" "$OUT/fonts"
}

main "$@"
