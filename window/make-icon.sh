#!/usr/bin/env bash
# Draws the window's icon, kelvor.png: a picture sheet turning into a JPEG, 64 x 64, 32 bits per pixel.
# Run from any folder; needs ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")"

convert -size 64x64 xc:none \
    -fill '#1f5fa8' -stroke '#123c6e' -strokewidth 2 -draw 'roundrectangle 2,2 61,61 10,10' \
    -stroke none -fill '#f4f7fb' -draw 'polygon 10,12 32,12 40,20 40,46 10,46' \
    -fill '#c9d6e6' -draw 'polygon 32,12 40,20 32,20' \
    -fill '#7fb24a' -draw 'polygon 13,42 21,30 27,38 31,33 37,42' \
    -fill '#f2b632' -draw 'circle 31,23 34,23' \
    -fill '#ffffff' -draw 'polygon 38,44 48,44 48,38 58,49 48,60 48,54 38,54' \
    -fill '#ffd24a' -stroke '#123c6e' -strokewidth 1 -draw 'roundrectangle 8,50 36,60 3,3' \
    -stroke none -fill '#123c6e' -draw 'rectangle 12,54 32,56' \
    -define png:exclude-chunks=date,time PNG32:kelvor.png
