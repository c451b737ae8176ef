#!/usr/bin/env bash
# Started with no display and no platform chosen, pfxpack must say that a
# display is needed and how to get one, and exit with status 1 rather than
# let Qt abort. Usage: no_display.sh PFXPACK
set -euo pipefail
pfxpack=$1
# shellcheck source=../lib/test-lib.sh
source "$(dirname "$0")/../lib/test-lib.sh"

without_display() {
  local output status=0 expected
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$pfxpack" 2>&1) || status=$?
  echo "$output"
  [[ $status -eq 1 ]] || test_fail "exit status $status, expected 1" || return
  for expected in "needs a display" "Xvfb :99 & DISPLAY=:99 pfxpack"; do
    [[ $output == *"$expected"* ]] || test_fail "the message lacks \"$expected\"" || return
  done
}

# The message into a pipe whose reader has gone: the write is lost, and
# the program still ends with its status, not by SIGPIPE. (Python starts
# the program with the default disposition of SIGPIPE.)
into_closed_pipe() {
  local status
  status=$(python3 - "$pfxpack" <<'PY'
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
print(subprocess.run([sys.argv[1]], stderr=writer, env=env).returncode)
PY
  ) || test_fail "python3 could not start $pfxpack" || return
  [[ $status == 1 ]] || test_fail "exit status $status (a negative one is a signal), expected 1"
}

# A platform chosen by the operator is Qt's business: the program starts
# (and is still running when timeout stops it) without the message.
starts() {
  local output status=0
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 3 "$@" 2>&1) ||
    status=$?
  [[ $status -eq 124 && $output != *"needs a display"* ]] ||
    test_fail "$*: exit status $status, output: $output"
}

test_expect_success "without a display: the message, and status 1" without_display
test_expect_success "without a display, standard error a closed pipe: status 1" into_closed_pipe
test_expect_success "QT_QPA_PLATFORM=offscreen: it starts" starts env QT_QPA_PLATFORM=offscreen "$pfxpack"
test_expect_success "-platform offscreen: it starts" starts "$pfxpack" -platform offscreen
test_done
