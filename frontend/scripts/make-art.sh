#!/usr/bin/env bash
# Draws the page's two images with ImageMagick: the window background
# (1920×1080) and the realm emblem (128×128). Both are the project's own art;
# the output is committed, so building the page does not need ImageMagick.
# Every random step is seeded, so a re-run gives the same pictures.
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")/../src/assets" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

W=1920 H=1080

# A mountain ridge as a polygon: a seeded random walk along the width,
# closed along the bottom edge. Args: seed, base height, roughness, step.
ridge() {
  awk -v seed="$1" -v base="$2" -v rough="$3" -v step="$4" -v W=$W -v H=$H 'BEGIN {
    srand(seed); y = base; pts = "";
    for (x = -20; x <= W + 20; x += step) {
      y += (rand() - 0.5) * rough;
      if (y < base - rough * 3) y = base - rough * 3;
      if (y > base + rough * 3) y = base + rough * 3;
      pts = pts sprintf("%d,%d ", x, y);
    }
    printf "polygon %s%d,%d %d,%d", pts, W + 20, H, -20, H;
  }'
}

# Sky: deep green-black overhead, paler towards the horizon behind the hills.
convert -size ${W}x620 gradient:'#050908-#22372e' \
  -size ${W}x460 gradient:'#22372e-#0b1210' -append "$tmp/sky.png"

# A low moon: a soft halo with a small bright disc, left of centre.
convert -size ${W}x${H} xc:none \
  -fill '#9fdfb866' -draw "circle 700,330 700,250" -blur 0x60 \
  -fill '#b9d3c4' -draw "circle 700,330 700,300" -blur 0x2.5 "$tmp/moon.png"

# Scattered stars, seeded, only in the upper sky.
stars=$(awk -v W=$W 'BEGIN { srand(5);
  for (i = 0; i < 140; i++) { x = int(rand() * W); y = int(rand() * 420); r = (rand() < .15) ? 1.4 : .7;
    printf "circle %d,%d %.1f,%d ", x, y, x + r, y } }')
convert -size ${W}x${H} xc:none -fill '#d8e8e0' -draw "$stars" \
  -channel A -evaluate multiply .8 +channel "$tmp/stars.png"

# Drifting mist: seeded plasma, blurred soft and kept dim.
convert -seed 1337 -size 480x270 plasma:fractal -colorspace gray -blur 0x8 \
  -resize ${W}x${H}! -level 30%,85% \
  \( -size ${W}x${H} gradient:'#000000-#ffffff' -level 35%,75% \) \
  -compose multiply -composite \
  -background '#7fae98' -alpha shape -channel A -evaluate multiply .28 +channel "$tmp/mist.png"

# Three ridges, far to near, each darker than the one behind it, with a band
# of haze at the foot of each so they separate.
convert -size ${W}x${H} xc:none \
  -fill '#14221c' -draw "$(ridge 11 600 44 40)" \
  \( -size ${W}x${H} xc:none -fill '#3b5a4c55' -draw "rectangle 0,640 ${W},700" -blur 0x30 \) -composite \
  -fill '#0c1512' -draw "$(ridge 23 720 58 32)" \
  \( -size ${W}x${H} xc:none -fill '#2f4a3e44' -draw "rectangle 0,770 ${W},820" -blur 0x30 \) -composite \
  -fill '#060a09' -draw "$(ridge 37 860 70 26)" \
  -blur 0x1.2 "$tmp/ridges.png"

# A lone spire on the middle ridge: the realm's keep, one lit window.
convert -size ${W}x${H} xc:none -fill '#0a1310' \
  -draw "polygon 1380,730 1392,590 1398,566 1404,590 1416,730" \
  -draw "polygon 1366,750 1374,640 1380,626 1386,640 1394,750" \
  -draw "polygon 1358,800 1368,716 1420,716 1430,800" \
  -fill '#a8f0b4' -draw "rectangle 1397,612 1399,618" \
  -blur 0x0.7 "$tmp/keep.png"

convert "$tmp/sky.png" "$tmp/stars.png" -compose over -composite \
  "$tmp/moon.png" -compose screen -composite \
  "$tmp/mist.png" -compose over -composite \
  "$tmp/ridges.png" -compose over -composite \
  "$tmp/keep.png" -compose over -composite \
  \( -size ${W}x${H} radial-gradient:'#00000000-#000000b0' \) -compose over -composite \
  -alpha set -define png:compression-level=9 -depth 8 \
  "PNG32:$out/launcher_background.png"

# Emblem: the keep of the background as a crest — a spire on its rock inside
# a ringed disc, bold enough to read at 20 pixels.
S=512
convert -size ${S}x${S} xc:none \
  -fill '#0c1411' -stroke '#6fc77a' -strokewidth 18 -draw "circle 256,256 256,26" \
  -fill none -stroke '#2e7d32' -strokewidth 6 -draw "circle 256,256 256,64" \
  -stroke none -fill '#a8d8af' \
  -draw "polygon 256,92 292,300 220,300" \
  -draw "polygon 196,300 210,200 222,300" \
  -draw "polygon 316,300 302,200 290,300" \
  -draw "polygon 150,400 186,300 326,300 362,400" \
  -fill '#0c1411' -draw "rectangle 250,196 262,222" \
  -resize 128x128 -define png:compression-level=9 -depth 8 \
  "PNG32:$out/logo-universal.png"

ls -l "$out"/launcher_background.png "$out"/logo-universal.png
