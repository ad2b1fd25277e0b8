#!/usr/bin/env bash
# Regenerates every game image from its SVG source.
#   tools/make_svgs.py  writes src/*.svg (the drawing code: palette, shapes, texts)
#   rsvg-convert        renders each source at its own pixel size into this folder
#   tools/png_to_jpeg   turns the menu background into the JPEG the menu names
# Needs python3, librsvg2-bin, fonts-dejavu-core and libsdl2-image-dev.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

python3 tools/make_svgs.py

for src in src/*.svg; do
  name="$(basename "$src" .svg)"
  [ "$name" = bg2 ] && continue
  rsvg-convert -f png -o "$name.png" "$src"
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -f png -o "$tmp/bg2.png" src/bg2.svg
cc -O2 -o "$tmp/png_to_jpeg" tools/png_to_jpeg.c $(pkg-config --cflags --libs SDL2_image sdl2)
"$tmp/png_to_jpeg" "$tmp/bg2.png" bg2.jpg
echo "images written to $here" >&2
