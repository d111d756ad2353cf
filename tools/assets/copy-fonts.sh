#!/usr/bin/env bash
# Copies the page's fonts (OFL, from the npm devDependencies) into
# ui/assets/fonts with their licence files. The copies are committed;
# run `npm ci` and then this script when a font package changes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SRC="$ROOT/node_modules/@fontsource"
OUT="$ROOT/ui/assets/fonts"
mkdir -p "$OUT"
cp_font() { # package file-stem target-stem
  for sub in latin latin-ext; do
    local f="$SRC/$1/files/$1-$sub-$2-normal.woff2"
    if [ -f "$f" ]; then cp "$f" "$OUT/$3-$sub.woff2"; fi
  done
}
cp_font rajdhani 500 Rajdhani-Medium
cp_font rajdhani 600 Rajdhani-SemiBold
cp_font rajdhani 700 Rajdhani-Bold
cp_font share-tech-mono 400 ShareTechMono-Regular
cp_font audiowide 400 Halcyone-Regular
cp "$SRC/rajdhani/LICENSE" "$OUT/OFL-Rajdhani.txt"
cp "$SRC/share-tech-mono/LICENSE" "$OUT/OFL-ShareTechMono.txt"
cp "$SRC/audiowide/LICENSE" "$OUT/OFL-Audiowide.txt"
ls "$OUT"
