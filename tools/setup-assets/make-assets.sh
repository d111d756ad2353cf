#!/usr/bin/env bash
# Builds the setup page's images into installer/ui/assets/ with ImageMagick:
#   mv-logo.png        247 x 64   brand logo (title bar, shown 15 px high)
#   mv-mark.png        128 x 128  brand mark (emblem centre, shown at 108 px)
#   panel-frame.png     40 x 40   panel corner brackets, brand colour
#   panel-frame-bad.png 40 x 40   the same in the error red
# With --fonts it also puts the four page fonts in assets/fonts/, taken
# from ui/assets/fonts when the launcher page has them, else from the npm
# packages @expo-google-fonts/rajdhani and @expo-google-fonts/share-tech-mono
# installed into a throw-away folder.
# The output is committed; run this again only to change the art.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/installer/ui/assets"
fonts="$out/fonts"
mkdir -p "$out" "$fonts"

brand='#fdb71d'
bad='#ff5d6c'

fetch_fonts() {
  local shared="$root/ui/assets/fonts"
  local names=(Rajdhani-Medium.ttf Rajdhani-SemiBold.ttf Rajdhani-Bold.ttf ShareTechMono-Regular.ttf)
  local have=1
  for n in "${names[@]}"; do [[ -f "$shared/$n" ]] || have=0; done
  if [[ $have == 1 ]]; then
    for n in "${names[@]}"; do cp "$shared/$n" "$fonts/$n"; done
    return
  fi
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  (cd "$tmp" && npm init -y >/dev/null &&
    npm install --no-audit --no-fund --silent \
      @expo-google-fonts/rajdhani@0.4.1 @expo-google-fonts/share-tech-mono@0.4.1 >/dev/null)
  local r="$tmp/node_modules/@expo-google-fonts/rajdhani"
  local m="$tmp/node_modules/@expo-google-fonts/share-tech-mono"
  cp "$r/500Medium/Rajdhani_500Medium.ttf" "$fonts/Rajdhani-Medium.ttf"
  cp "$r/600SemiBold/Rajdhani_600SemiBold.ttf" "$fonts/Rajdhani-SemiBold.ttf"
  cp "$r/700Bold/Rajdhani_700Bold.ttf" "$fonts/Rajdhani-Bold.ttf"
  cp "$m/400Regular/ShareTechMono_400Regular.ttf" "$fonts/ShareTechMono-Regular.ttf"
  cp "$r/LICENSE_FONT" "$fonts/OFL-Rajdhani.txt"
  cp "$m/LICENSE_FONT" "$fonts/OFL-ShareTechMono.txt"
}

if [[ ${1:-} == --fonts ]]; then fetch_fonts; fi

bold="$fonts/Rajdhani-Bold.ttf"
[[ -f $bold ]] || { echo "missing $bold: run with --fonts first" >&2; exit 1; }

# Fixed output bytes: no time stamps or other chunks that change per run.
strip=(-strip -define png:exclude-chunks=date,time)

# The mark: a hexagon ring with cut notches and a chevron "M" inside.
mark() {
  local size=$1 dst=$2
  convert -size 512x512 xc:none \
    -fill none -stroke "$brand" -strokewidth 26 \
    -draw "polygon 256,30 452,143 452,369 256,482 60,369 60,143" \
    -stroke none -fill none \
    -fill "$brand" \
    -draw "polygon 150,360 150,170 256,262 362,170 362,360 318,360 318,262 256,318 194,262 194,360" \
    -fill "$brand" -draw "polygon 236,388 276,388 256,420" \
    -compose DstOut \
    \( -size 512x512 xc:none -fill black \
       -draw "rectangle 240,0 272,70" -draw "rectangle 240,442 272,512" \) -composite \
    -compose Over \
    -resize "${size}x${size}" "${strip[@]}" "PNG32:$dst"
}

mark 128 "$out/mv-mark.png"

# The logo: a small mark followed by the word MORVANTA.
tmpd=$(mktemp -d)
trap 'rm -rf "$tmpd"' EXIT
mark 52 "$tmpd/m.png"
convert -size 247x64 xc:none \
  "$tmpd/m.png" -geometry +4+6 -composite \
  -font "$bold" -pointsize 35 -kerning 2 -fill "$brand" \
  -gravity West -annotate +64+1 'MORVANTA' \
  "${strip[@]}" "PNG32:$out/mv-logo.png"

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
