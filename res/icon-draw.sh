#!/bin/bash
# Draws the application icon (a chip with an upward arrow on a rounded teal tile) and writes
# res/vennic.ico with the four sizes Windows asks for, largest first. Needs ImageMagick 6.
#
# Each size is drawn at 256 px and scaled down, so every image shares one outline. ImageMagick
# stores icon images smaller than 256 px as 32-bit BMP with alpha (never PNG), which is what
# the resource compiler and older Windows shells expect.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tile='#1d5f7a'
edge='#8cc7dc'
convert -size 256x256 xc:none \
    -fill "$tile" -stroke "$edge" -strokewidth 8 -draw 'roundrectangle 10,10 245,245 52,52' \
    -stroke none -fill white \
    -draw 'rectangle 50,92 78,106' -draw 'rectangle 50,121 78,135' -draw 'rectangle 50,150 78,164' \
    -draw 'rectangle 178,92 206,106' -draw 'rectangle 178,121 206,135' \
    -draw 'rectangle 178,150 206,164' \
    -draw 'roundrectangle 72,72 184,184 14,14' \
    -fill "$tile" \
    -draw 'polygon 128,86 166,128 140,128 140,166 116,166 116,128 90,128' \
    "PNG32:$work/master.png"

sizes=(64 48 32 24)
images=()
for size in "${sizes[@]}"; do
    convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" \
        -define png:color-type=6 "PNG32:$work/icon-$size.png"
    images+=("$work/icon-$size.png")
done
convert "${images[@]}" -alpha set vennic.ico
