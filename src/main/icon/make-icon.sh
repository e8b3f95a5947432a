#!/usr/bin/env bash
# Draws the program's icon, two chevrons facing each other on a dark rounded square (a player
# against a bot), and packs it at 16, 32, 48 and 256 pixels into sc2-versus.ico beside this
# script (the 256-pixel image as PNG, the others as 32-bit bitmaps with their alpha, as Explorer takes
# them). Each size
# is drawn on its own at eight times its size and scaled down, the small ones with bolder
# strokes, so that each stays sharp. The .ico is committed: the build needs neither tool; run
# this again (ImageMagick and icoutils, from scripts/setup.sh) after changing the drawing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Debian's ImageMagick, by its path: another `convert` may come first on the PATH.
convert=/usr/bin/convert
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One size: `size` pixels, drawn on a canvas of 1024 units (eight times 128), strokes `stroke`
# units wide.
draw() { # size stroke
  local size=$1 stroke=$2 canvas=$(($1 * 8))
  "$convert" -size 1024x1024 'gradient:#2f4266-#121a2b' \
    \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 24,24 999,999 180,180' \) \
    -compose DstIn -composite -compose Over \
    -fill none -strokewidth "$stroke" \
    -draw "stroke-linecap round stroke-linejoin round stroke '#47c4ff' polyline 190,300 410,512 190,724" \
    -draw "stroke-linecap round stroke-linejoin round stroke '#ff8c42' polyline 834,300 614,512 834,724" \
    -filter Box -resize "${canvas}x${canvas}" -resize "${size}x${size}" \
    -strip -define png:exclude-chunks=date,time PNG32:"$work/$size.png"
}
draw 16 150
draw 32 140
draw 48 130
draw 256 110

icotool -c -b 32 -o "$here/sc2-versus.ico" "$work/16.png" "$work/32.png" "$work/48.png" -r "$work/256.png"
icotool -l "$here/sc2-versus.ico"
