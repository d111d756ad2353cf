#!/bin/sh
# Draws the setup program's icon (256 x 256 PNG) with ImageMagick.
set -eu
cd "$(dirname "$0")"
convert -size 256x256 xc:none -fill '#0f1420' -draw 'roundrectangle 8,8 248,248 48,48' \
  -fill '#ff5a1f' -draw 'polygon 64,192 64,64 128,140 192,64 192,192 164,192 164,120 128,164 92,120 92,192' \
  -depth 8 -strip icon.png
