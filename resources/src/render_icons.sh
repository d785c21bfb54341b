#!/bin/sh
# Renders logo.svg into the shipped app.ico (16-256 px) and the 128 px tray image, the theme images
# and the icon family.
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

# The icon family (toolbar, row actions, row menu, settings pages): each SVG of icons/ is drawn on
# a 24 px grid in the light theme's colours; the dark theme's copy swaps them for lighter ones.
# Every size the program asks for is rendered at 1x and 2x, so Qt never scales a bitmap.
dark_colors() {
    sed -e 's/#44474f/#d5d8de/g' -e 's/#1a73e8/#8ab4f8/g' -e 's/#d93025/#f28b82/g' \
        -e 's/#1e8e3e/#81c995/g' -e 's/#ffffff/#24272c/g' "$1"
}
for svg in "$here"/icons/*.svg; do
    name=$(basename "$svg" .svg)
    [ "$name" = tray ] && continue
    for theme in light dark; do
        out="$here/../icons/$theme"
        mkdir -p "$out"
        if [ "$theme" = dark ]; then dark_colors "$svg" >"$tmp/$name.svg"; else cp "$svg" "$tmp/$name.svg"; fi
        for size in 16 18 20 24; do
            rsvg-convert -w "$size" -h "$size" "$tmp/$name.svg" -o "$out/${name}_$size.png"
            rsvg-convert -w $((size * 2)) -h $((size * 2)) "$tmp/$name.svg" -o "$out/${name}_$size@2x.png"
        done
    done
done
# The tray icon in the sizes tray hosts ask for (Windows 16/20/24/32, Linux panels 22/48/64).
for size in 16 20 22 24 32 48 64; do
    rsvg-convert -w "$size" -h "$size" "$here/icons/tray.svg" -o "$here/../icons/tray_$size.png"
done
# The application icon of the Linux package in the hicolor theme's sizes (logo.svg itself is the
# scalable one).
for size in 16 22 24 32 48 64 128 256 512; do
    out="$here/../../packaging/linux/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$out"
    rsvg-convert -w "$size" -h "$size" "$here/logo.svg" -o "$tmp/logo.png"
    convert "$tmp/logo.png" -strip "$out/com.quillary.qlr.png"
done
