#!/usr/bin/env bash
# Draws the launcher's icons into launcher/icons (committed; run again after
# changing the art): an amber ring on a near-black rounded square for the
# program (icon.png 256 px, icon.ico 16-256 px), and the same ring on a
# transparent background for the tray (tray.png, 64 px).
set -euo pipefail
out="$(cd "$(dirname "$0")/../icons" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

convert -size 256x256 xc:none -fill '#15161A' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill none -stroke '#FFB81C' -strokewidth 26 -draw 'circle 128,128 128,52' \
  -depth 8 -define png:color-type=6 "$out/icon.png"
convert -size 64x64 xc:none -fill none -stroke '#FDB71D' -strokewidth 8 -draw 'circle 32,32 32,9' \
  -depth 8 -define png:color-type=6 "$out/tray.png"
for s in 16 24 32 48 64 128; do convert "$out/icon.png" -resize "${s}x${s}" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/128.png "$out/icon.png" \
  "$out/icon.ico"
