#!/bin/sh
# Renders logo.svg into the shipped app.ico (16-256 px) and the 128 px tray image.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick; run after editing logo.svg, commit the output.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 20 24 32 40 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/logo.svg" -o "$tmp/$size.png"
done
convert "$tmp/16.png" "$tmp/20.png" "$tmp/24.png" "$tmp/32.png" "$tmp/40.png" "$tmp/48.png" \
    "$tmp/64.png" "$tmp/128.png" "$tmp/256.png" "$here/../app.ico"
mkdir -p "$here/static/data"
convert "$tmp/128.png" -strip "$here/static/data/128.png"

# Small images the theme style sheets use (arrows, check mark), at 1x and 2x.
for svg in "$here"/theme/*.svg; do
    name=$(basename "$svg" .svg)
    w=$(sed -n 's/.*width="\([0-9]*\)".*/\1/p' "$svg" | head -n 1)
    h=$(sed -n 's/.*height="\([0-9]*\)".*/\1/p' "$svg" | head -n 1)
    rsvg-convert -w "$w" -h "$h" "$svg" -o "$here/../themes/$name.png"
    rsvg-convert -w $((w * 2)) -h $((h * 2)) "$svg" -o "$here/../themes/$name@2x.png"
done
