#!/usr/bin/env bash
# Renders dist/pfxpack.svg into dist/pfxpack.ico, the icon the Windows
# program carries (Explorer, taskbar, title bar): 16, 24, 32, 48 and 256
# pixels. The .ico is committed, so the build itself needs neither tool;
# run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/../.."
for p in librsvg2-bin imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { echo "needs $p (apt-get install --no-install-recommends $p)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pngs=()
for size in 16 24 32 48 256; do
  rsvg-convert -w "$size" -h "$size" dist/pfxpack.svg -o "$tmp/$size.png"
  pngs+=("$tmp/$size.png")
done
convert "${pngs[@]}" dist/pfxpack.ico
identify dist/pfxpack.ico
