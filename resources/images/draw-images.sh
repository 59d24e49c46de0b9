#!/usr/bin/env bash
# Draws the button images and the program icon with ImageMagick. Run by hand
# from this folder when a picture changes; the results are kept in the
# repository so that the build needs no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

# Every PNG is written as 8-bit RGBA, whatever colours it happens to use.
png() { convert -size 24x24 xc:none "$@" -strip "PNG32:$out"; }

# open.png: an opened yellow folder.
out=open.png png \
    -stroke '#8a6414' -strokewidth 1 \
    -fill '#e0a82e' -draw 'polygon 2.5,5.5 8.5,5.5 10.5,7.5 20.5,7.5 20.5,19.5 2.5,19.5' \
    -fill '#f6cd5c' -draw 'polygon 5.5,10.5 22.5,10.5 19.5,19.5 2.5,19.5'

# refresh.png: a green circular arrow turning clockwise: a ring with a wedge
# cut out above, and an arrow head at its left end. Drawn four times larger and
# scaled down so that the curve stays smooth.
convert -size 96x96 xc:none \
    -fill none -stroke '#2e8b3a' -strokewidth 11 -draw 'circle 48,48 48,18' \
    \( -size 96x96 xc:none -fill black -draw 'polygon 48,48 -18,2 41,-32 105,-9 127,62' \) \
    -compose DstOut -composite -compose Over \
    -stroke none -fill '#2e8b3a' -draw 'polygon 9,21 37,11 37,41' \
    -resize 24x24 -strip PNG32:refresh.png

# settings.png: a grey cog wheel.
out=settings.png png \
    -fill none -stroke '#5a6068' -strokewidth 3.5 \
    -draw 'stroke-dasharray 3.2 3.08 circle 12,12 12,3.2' \
    -strokewidth 2.8 -draw 'circle 12,12 12,5.6' \
    -fill '#5a6068' -stroke none -draw 'circle 12,12 12,9.6'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# quelmLoader.ico: a blue tile with a ring and a yellow arrow loading into it,
# drawn once large and scaled down to the four sizes of the icon.
convert -size 256x256 xc:none \
    -fill '#1f5fa8' -draw 'roundrectangle 8,8 247,247 44,44' \
    -fill none -stroke '#ffffff' -strokewidth 22 -draw 'circle 128,112 128,46' \
    -stroke none -fill '#ffffff' -draw 'polygon 168,150 222,208 196,226 150,168' \
    -fill '#f6cd5c' -draw 'polygon 104,76 152,76 152,118 174,118 128,164 82,118 104,118' \
    -strip PNG32:$work/icon-256.png
for size in 64 32 24 16; do
    convert $work/icon-256.png -resize "${size}x${size}" -strip "PNG32:$work/icon-$size.png"
done
convert $work/icon-64.png $work/icon-32.png $work/icon-24.png \
    $work/icon-16.png -define icon:format=bmp quelmLoader.ico
