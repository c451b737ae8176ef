#!/usr/bin/env bash
# Started with no display and no platform chosen, pfxpack must say that a
# display is needed and how to get one, and exit with status 1 rather than
# let Qt abort. Usage: no_display.sh PFXPACK
set -uo pipefail
pfxpack=$1

output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$pfxpack" 2>&1)
status=$?
echo "$output"
if [[ $status -ne 1 ]]; then
  echo "FAIL: exit status $status, expected 1" >&2
  exit 1
fi
for expected in "needs a display" "Xvfb :99 & DISPLAY=:99 pfxpack"; do
  if [[ $output != *"$expected"* ]]; then
    echo "FAIL: the message lacks \"$expected\"" >&2
    exit 1
  fi
done

# A platform chosen by the operator is Qt's business: the program starts
# (and is still running when timeout stops it) without the message.
expect_started() {
  local output status
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 3 "$@" 2>&1)
  status=$?
  if [[ $status -ne 124 || $output == *"needs a display"* ]]; then
    echo "FAIL: $*: exit status $status, output: $output" >&2
    exit 1
  fi
}
expect_started env QT_QPA_PLATFORM=offscreen "$pfxpack"
expect_started "$pfxpack" -platform offscreen
echo PASS
