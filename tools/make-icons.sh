#!/usr/bin/env bash
# Renders dist/pfxpack.svg into the PNG icons that the Debian package
# installs into the hicolor theme beside the SVG, for menus and software
# centres that read no SVG: dist/icons/pfxpack-<size>.png, at the sizes the
# hicolor theme lists for applications. The PNGs are committed, so the
# build itself needs no renderer; run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' librsvg2-bin 2>/dev/null | grep -q 'install ok installed' ||
  { echo "needs librsvg2-bin (apt-get install --no-install-recommends librsvg2-bin)" >&2; exit 1; }
mkdir -p dist/icons
rm -f dist/icons/pfxpack-*.png
# Keep in step with PFXPACK_ICON_SIZES in cmake/packaging.cmake.
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" dist/pfxpack.svg -o "dist/icons/pfxpack-$size.png"
done
ls -l dist/icons
