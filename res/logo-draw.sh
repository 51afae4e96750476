#!/bin/bash
# Draws the banner logo (res/logo.png): a white emblem, a chip with an upward arrow in a ring,
# on a transparent ground, 132 x 138 RGBA. Needs ImageMagick; the PNG is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 132x138 xc:none -fill none -stroke white -strokewidth 5 \
    -draw "circle 66,69 66,10" \
    -strokewidth 4 -draw "roundrectangle 38,52 94,108 6,6" \
    -strokewidth 3 \
    -draw "line 48,108 48,118" -draw "line 60,108 60,118" \
    -draw "line 72,108 72,118" -draw "line 84,108 84,118" \
    -draw "line 28,64 38,64" -draw "line 28,80 38,80" -draw "line 28,96 38,96" \
    -draw "line 94,64 104,64" -draw "line 94,80 104,80" -draw "line 94,96 104,96" \
    -strokewidth 5 -draw "line 66,96 66,34" \
    -fill white -stroke none -draw "polygon 66,22 52,42 80,42" \
    -define png:exclude-chunks=date,time \
    PNG32:logo.png
