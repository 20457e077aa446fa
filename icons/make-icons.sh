#!/usr/bin/env bash
# Draws the application icon (our own artwork: a white bolt on a blue rounded square) at 256 px
# and scales it to the sizes the window and the tray use. Run by hand; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  \( -size 256x256 gradient:'#5b9cff-#2f5fe0' \) \
  \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 56,56' \) \
  -delete 0 -compose DstIn -composite \
  -fill 'rgba(255,255,255,0.14)' -draw 'circle 128,128 128,40' \
  -fill white -draw 'polygon 146,44 82,140 124,140 108,212 176,112 134,112 154,44' \
  -strip PNG32:icon-256.png
for size in 16 32 48 128; do
  convert icon-256.png -filter Lanczos -resize ${size}x${size} -strip PNG32:icon-${size}.png
done
