#!/usr/bin/env bash
# Builds the setup page's own images into installer/ui/assets/ with ImageMagick:
#   panel-frame.png     40 x 40   panel corner brackets, brand colour
#   panel-frame-bad.png 40 x 40   the same in the error red
# The brand logo, the mark and the fonts are the launcher page's files
# (ui/assets, made by tools/assets/make-assets.sh); the build puts those
# named in installer/ui-shared-assets.txt beside the setup page.
# The output is committed; run this again only to change the art.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/installer/ui/assets"
mkdir -p "$out"

# Fixed output bytes: no time stamps or other chunks that change per run.
strip=(-strip -define png:exclude-chunks=date,time)

# Panel corner brackets: a faint 1 px border with 13 px corner marks,
# sliced at 13 px by border-image.
frame() {
  local colour=$1 faint=$2 strong=$3 dst=$4
  convert -size 40x40 xc:none \
    -fill none -stroke "rgba($colour,$faint)" -strokewidth 1 \
    -draw "rectangle 0.5,0.5 39.5,39.5" \
    -stroke "rgba($colour,$strong)" -strokewidth 2 \
    -draw "polyline 1,13 1,1 13,1" -draw "polyline 27,1 39,1 39,13" \
    -draw "polyline 39,27 39,39 27,39" -draw "polyline 13,39 1,39 1,27" \
    "${strip[@]}" "PNG32:$dst"
}
frame '253,183,29' 0.12 0.70 "$out/panel-frame.png"
frame '255,93,108' 0.15 0.80 "$out/panel-frame-bad.png"

echo "assets written to $out"
