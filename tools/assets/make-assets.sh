#!/usr/bin/env bash
# Draws the launcher page's images with ImageMagick: brand logo and mark,
# the amber-ring icon set, and the art used by the page's browser preview.
# Usage: tools/assets/make-assets.sh [output folder]   (default: ui/assets)
# The results are committed; run again only when a drawing changes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:-$ROOT/ui/assets}"
mkdir -p "$OUT/icons"
AMBER='#fdb71d'
INK='#15161a'
FONT=URW-Gothic-Demi
convert -list font | grep -q "Font: $FONT" || FONT=DejaVu-Sans-Bold
strip=(-strip -define png:exclude-chunks=date,time)

# Amber ring on a near-black square with softened corners.
icon() { # size file
  local s=$1 r=$(( $1 / 6 )) c=$(( $1 / 2 ))
  local ro=$(( $1 * 34 / 100 )) w=$(( $1 / 9 > 1 ? $1 / 9 : 1 ))
  convert -size "${s}x${s}" xc:none \
    -fill "$INK" -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $r,$r" \
    -fill none -stroke '#ffb81c' -strokewidth "$w" -draw "circle $c,$c $c,$((c - ro))" \
    "${strip[@]}" "$2"
}
for s in 16 24 32 48 64 128 256; do icon "$s" "$OUT/icons/icon-$s.png"; done

# Brand mark 128 x 128: a ring with a chevron cut, transparent background.
convert -size 128x128 xc:none \
  -fill none -stroke "$AMBER" -strokewidth 9 -draw "arc 14,14 114,114 -60 240" \
  -stroke none -fill "$AMBER" -draw "polygon 40,82 64,36 88,82 76,82 64,58 52,82" \
  -fill "rgba(253,183,29,.45)" -draw "rectangle 58,90 70,96" \
  "${strip[@]}" "$OUT/mv-mark.png"

# Logo 247 x 64: the mark and the word MORVANTA.
convert -size 247x64 xc:none \
  \( "$OUT/mv-mark.png" -resize 56x56 \) -geometry +2+4 -composite \
  -font "$FONT" -pointsize 25 -fill '#f3f4f6' -kerning 3 -annotate +66+41 'MORVANTA' \
  -fill "$AMBER" -draw "rectangle 66,48 110,50" \
  "${strip[@]}" "$OUT/mv-logo.png"

# Preview art: dark dunes under an amber sky, in the sizes the page uses.
scene() { # w h file seed tint
  local w=$1 h=$2 f=$3 seed=$4 tint=$5
  local h1=$(( h * 55 / 100 )) h2=$(( h * 70 / 100 )) h3=$(( h * 82 / 100 ))
  convert -size "${w}x${h}" gradient:"$tint"-'#07080b' \
    -seed "$seed" \( -size "${w}x${h}" plasma:'#000000'-'#303030' -colorspace gray -blur 0x12 \) -compose screen -composite \
    \( -size "${w}x${h}" xc:none -fill 'rgba(255,190,60,.9)' -draw "circle $((w * 68 / 100)),$((h * 38 / 100)) $((w * 68 / 100)),$((h * 30 / 100))" \
       \( +clone -blur 0x$((h / 25)) \) -compose screen -composite \) -compose over -composite \
    -fill '#1a1410' -draw "path 'M0,$h1 Q$((w / 4)),$((h1 - h / 8)) $((w / 2)),$h1 T$w,$((h1 - h / 20)) L$w,$h L0,$h Z'" \
    -fill '#110d0a' -draw "path 'M0,$h2 Q$((w / 3)),$((h2 - h / 10)) $((w * 2 / 3)),$h2 T$w,$((h2 + h / 30)) L$w,$h L0,$h Z'" \
    -fill '#0a0807' -draw "path 'M0,$h3 Q$((w / 5)),$((h3 - h / 14)) $((w / 2)),$h3 T$w,$((h3 - h / 25)) L$w,$h L0,$h Z'" \
    -quality 82 -strip "$f"
}
scene 1920 1080 "$OUT/hero.jpg" 11 '#6b3a12'
scene 480 640 "$OUT/dh-cover.jpg" 12 '#7a4414'
scene 1280 720 "$OUT/dh-raid.jpg" 13 '#5a1a1a'
scene 640 360 "$OUT/news1.jpg" 14 '#3a4a6a'
scene 640 360 "$OUT/news2.jpg" 15 '#6b3a12'
scene 640 360 "$OUT/news3.jpg" 16 '#2a5a4a'
scene 640 360 "$OUT/news4.jpg" 17 '#5a2a5a'

# Game icon 256 x 256 for the preview game: the ring icon with a dune.
convert "$OUT/icons/icon-256.png" \
  -fill '#7a4414' -draw "path 'M40,170 Q100,120 150,165 T220,160 L220,200 L40,200 Z'" \
  "${strip[@]}" "$OUT/logo.png"
echo "assets written to $OUT"
