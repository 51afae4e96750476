#!/bin/bash
# Draws the banner logo: a white emblem, a chip with an upward arrow in a ring, on a transparent
# ground, 132 x 138 RGBA at 100 % (res/logo.png), and the same drawing at 150 % and 200 %
# (res/logo-150.png, res/logo-200.png) for scaled screens, so that no size is a stretched copy
# of another. Needs ImageMagick; the PNGs are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"

# draw SCALE OUTPUT: every length is multiplied by SCALE; a point, which names the centre of a
# pixel, keeps its place in the picture ((c + 0.5) * SCALE - 0.5).
draw() {
    local scale="$1" output="$2"
    len() { awk -v s="$scale" -v v="$1" 'BEGIN { printf "%g", v * s }'; }
    pt() {
        local out="" c
        for c in "$@"; do
            out+="$(awk -v s="$scale" -v v="$c" 'BEGIN { printf "%g", (v + 0.5) * s - 0.5 }'),"
        done
        echo "${out%,}"
    }
    line() { echo "line $(pt "$1" "$2") $(pt "$3" "$4")"; }
    convert -size "$(len 132)x$(len 138)" xc:none -fill none -stroke white -strokewidth "$(len 5)" \
        -draw "circle $(pt 66 69) $(pt 66 10)" \
        -strokewidth "$(len 4)" \
        -draw "roundrectangle $(pt 38 52) $(pt 94 108) $(len 6),$(len 6)" \
        -strokewidth "$(len 3)" \
        -draw "$(line 48 108 48 118)" -draw "$(line 60 108 60 118)" \
        -draw "$(line 72 108 72 118)" -draw "$(line 84 108 84 118)" \
        -draw "$(line 28 64 38 64)" -draw "$(line 28 80 38 80)" -draw "$(line 28 96 38 96)" \
        -draw "$(line 94 64 104 64)" -draw "$(line 94 80 104 80)" -draw "$(line 94 96 104 96)" \
        -strokewidth "$(len 5)" -draw "$(line 66 96 66 34)" \
        -fill white -stroke none -draw "polygon $(pt 66 22) $(pt 52 42) $(pt 80 42)" \
        -define png:exclude-chunks=date,time \
        "PNG32:$output"
}

draw 1 logo.png
draw 1.5 logo-150.png
draw 2 logo-200.png
