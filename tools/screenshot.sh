#!/usr/bin/env bash
# The picture of the window in the README: builds pfxpack, starts it in a
# virtual X server (Xvfb), types example paths into the four fields and
# takes the window with ImageMagick's import.
#
#   tools/screenshot.sh [OUTPUT]     (default: docs/window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
# shellcheck source=tools/lib.sh
source tools/lib.sh
# shellcheck source=tools/xvfb.sh
source tools/xvfb.sh

./tools/install-deps.sh screenshot
quietly cmake -S . -B build -DPFXPACK_BUILD_TESTS=OFF
quietly cmake --build build --parallel "$jobs" --target pfxpack

# A scratch folder; on exit, the program (app_pid), the X server and the
# folder go.
work=$(mktemp -d)
app_pid=""
trap 'clean_up "$work"' EXIT

start_xvfb "$work"

mkdir -m 700 "$work/runtime"
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
  build/app/pfxpack &
app_pid=$!
window=$(wait_for xdotool search --onlyvisible --pid "$app_pid" | head -n 1) || {
  echo "the window did not appear" >&2
  exit 1
}
xdotool windowfocus --sync "$window"

# Focus starts in the certificate field; Tab goes to the next one. Focus
# stays in the last field, as after typing it.
xdotool type --delay 2 /srv/tls/site.pem
for path in /srv/tls/site.key /srv/tls/ca-chain.pem /srv/tls/site.p12; do
  xdotool key Tab
  xdotool type --delay 2 "$path"
done
sleep 0.5

mkdir -p "$(dirname "$out")"
import -window "$window" -strip "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
