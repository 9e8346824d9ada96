#!/usr/bin/env bash
# Renders the application icon (an SVG) to the PNG sizes of the hicolor theme:
#   render-icons.sh ICON.svg OUT_FOLDER NAME  ->  OUT_FOLDER/<n>x<n>/apps/NAME.png
# with rsvg-convert (librsvg2-bin), else ImageMagick. Exits 3 when neither is there.
set -euo pipefail

svg=$1
out=$2
name=$3
sizes=(16 22 24 32 48 64 128 256 512)

if command -v rsvg-convert >/dev/null; then
  render() { rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$svg"; }
elif command -v convert >/dev/null; then
  # a density high enough for the largest size, so that nothing is scaled up from a small raster
  render() { convert -background none -density 384 "$svg" -resize "$1x$1" "PNG32:$2"; }
else
  echo "render-icons: neither rsvg-convert (librsvg2-bin) nor ImageMagick's convert is installed" >&2
  exit 3
fi

for size in "${sizes[@]}"; do
  mkdir -p "$out/${size}x${size}/apps"
  render "$size" "$out/${size}x${size}/apps/$name.png"
done
