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

# Sky: a cold dark gradient with a faint green light where the moon hangs.
convert -size ${W}x${H} gradient:'#0e1a16-#050506' \
  \( -size ${W}x${H} radial-gradient:'#2c4a3c-#00000000' -crop ${W}x${H}+0+0 +repage \
     -distort SRT '0,0 1.0 0 960,260' \) -compose screen -composite \
  "$tmp/sky.png"

# Drifting mist: seeded plasma, blurred soft and kept dim.
convert -seed 1337 -size 480x270 plasma:fractal -colorspace gray -blur 0x6 \
  -resize ${W}x${H}! -level 35%,90% -fill '#6f9a88' -tint 60 \
  -channel A -evaluate set 18% +channel "$tmp/mist.png"

# Three ridges, far to near, each darker than the one behind it.
convert -size ${W}x${H} xc:none \
  -fill '#16231e' -draw "$(ridge 11 560 46 40)" \
  -fill '#0f1815' -draw "$(ridge 23 690 60 32)" \
  -fill '#080c0b' -draw "$(ridge 37 830 70 26)" \
  -blur 0x1.2 "$tmp/ridges.png"

# A lone spire on the middle ridge: the realm's keep.
convert -size ${W}x${H} xc:none -fill '#0b1311' \
  -draw "polygon 1380,700 1392,560 1398,540 1404,560 1416,700" \
  -draw "polygon 1368,720 1376,610 1382,598 1388,610 1396,720" \
  -draw "rectangle 1360,690 1430,760" \
  -fill '#6fc77a' -draw "rectangle 1397,585 1399,590" \
  -blur 0x0.8 "$tmp/keep.png"

convert "$tmp/sky.png" "$tmp/mist.png" -compose over -composite \
  "$tmp/ridges.png" -compose over -composite \
  "$tmp/keep.png" -compose over -composite \
  \( -size ${W}x${H} radial-gradient:'#00000000-#000000d0' \) -compose over -composite \
  -alpha set -define png:compression-level=9 -depth 8 \
  "PNG32:$out/launcher_background.png"

# Emblem: a ringed disc with a four-pointed star over a keep's silhouette.
S=512
convert -size ${S}x${S} xc:none \
  -fill '#0c1411' -stroke '#6fc77a' -strokewidth 14 -draw "circle 256,256 256,28" \
  -fill none -stroke '#2e7d32' -strokewidth 6 -draw "circle 256,256 256,62" \
  -stroke none -fill '#a8d8af' \
  -draw "polygon 256,92 278,234 420,256 278,278 256,420 234,278 92,256 234,234" \
  -fill '#0c1411' -draw "polygon 256,170 270,242 342,256 270,270 256,342 242,270 170,256 242,242" \
  -fill '#6fc77a' -draw "circle 256,256 256,238" \
  -resize 128x128 -define png:compression-level=9 -depth 8 \
  "PNG32:$out/logo-universal.png"

ls -l "$out"/launcher_background.png "$out"/logo-universal.png
