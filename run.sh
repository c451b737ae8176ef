#!/usr/bin/env bash
# Builds pfxpack and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source tools/lib.sh

./tools/install-deps.sh run

# The window alone: the test suite is ./test.sh's.
cmake -S . -B build -DPFXPACK_BUILD_TESTS=OFF
cmake --build build --parallel "$jobs" --target pfxpack

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'MSG'
pfxpack is a desktop program and needs a display, but none is set
(DISPLAY and WAYLAND_DISPLAY are empty).
Run it from a desktop session, or start a virtual X server first, e.g.:
  Xvfb :99 -screen 0 1024x768x24 &
  DISPLAY=:99 ./run.sh
MSG
  exit 1
fi
exec ./build/app/pfxpack "$@"
