#!/usr/bin/env bash
# What a screen reader reads of the three boxes, over AT-SPI with the real
# program in a real X server: a private D-Bus session and accessibility bus,
# pfxpack with Qt's AT-SPI bridge on, the boxes brought up from the
# keyboard, and each read by atspi_box.py as a screen reader reads an
# alert: the message must be a label in view, or the alert's description,
# word for word.
# Usage: atspi_xvfb.sh PFXPACK
set -euo pipefail
export LC_ALL=C.UTF-8
pfxpack=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/xvfb.sh
source "$here/../../tools/xvfb.sh"
# shellcheck source=../lib/test-lib.sh
source "$here/../lib/test-lib.sh"

work=$(mktemp -d)
app_pid=""
bus_pid=""
trap 'if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null || true; fi; clean_up "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=atspi" \
  -days 2 -keyout "$work/leaf.key" -out "$work/leaf.pem" 2>/dev/null

expect "no X server" start_xvfb "$work"
# The session bus, and the accessibility bus it starts on demand, take
# their sockets from XDG_RUNTIME_DIR and the display from DISPLAY: both
# private to this run, set before the bus starts.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" \
  2>"$work/dbus.log" &
bus_pid=$!
DBUS_SESSION_BUS_ADDRESS=$(wait_for cat "$work/bus") || test_fail "no D-Bus session"
export DBUS_SESSION_BUS_ADDRESS
# Qt registers with the registry once, at start: have it running first.
expect "the accessibility bus did not start" "$here/atspi_box.py" ready

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_CONFIG_HOME="$work/config" \
  "$pfxpack" &
app_pid=$!
window=$(wait_for xdotool search --onlyvisible --pid "$app_pid" | head -n 1) ||
  test_fail "the main window did not appear"
expect "the main window cannot take the focus" xdotool windowfocus --sync "$window"
app_name=$(basename "$pfxpack")

# Fills the four fields from the certificate field down and presses Export
# (Tab through the four select buttons, space). Focus starts in the
# certificate field and stays on Export after it; Tab from there goes
# round to the certificate field.
focus_on_export=""
export_with() {
  xdotool windowfocus --sync "$window" || return
  if [[ -n $focus_on_export ]]; then
    xdotool key Tab || return
  fi
  focus_on_export=yes
  local field
  for field in "$@"; do
    xdotool key ctrl+a BackSpace || return
    if [[ -n $field ]]; then
      xdotool type --delay 5 "$field" || return
    fi
    xdotool key Tab || return
  done
  xdotool key Tab Tab Tab Tab space
}

# Answers the password dialog that has focus.
answer() {
  wait_for xdotool search --onlyvisible --name '^PKCS#12 password$' >/dev/null ||
    test_fail "no password dialog" || return
  sleep 0.3 &&
    xdotool type --delay 5 "$1" &&
    xdotool key Return &&
    sleep 0.3
}

# Checks the box named title over AT-SPI, then closes it.
expect_box() {
  local title=$1 text=$2
  "$here/atspi_box.py" check "$app_name" "$title" "$text" ||
    test_fail "the box \"$title\" does not speak its text" || return
  local box
  box=$(wait_for xdotool search --onlyvisible --name "^$title\$" | head -n 1) ||
    test_fail "no window \"$title\"" || return
  xdotool windowfocus --sync "$box" key Return
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  test_fail "the box \"$title\" did not close"
}

path_missing() {
  export_with "" "" "" "" &&
    expect_box "File path not set" 'Please set all file paths before pressing the "Export" button'
}
passwords_differ() {
  export_with "$work/leaf.pem" "$work/leaf.key" "$work/leaf.pem" "$work/out.p12" &&
    answer one && answer two &&
    expect_box "Invalid password" "The passwords do not match!"
}
export_failed() {
  export_with "$work/missing.pem" "$work/leaf.key" "$work/leaf.pem" "$work/out.p12" &&
    answer same && answer same &&
    expect_box "Failed to generate PKCS#12" "open $work/missing.pem: No such file or directory"
}
test_expect_success "the box of a missing path speaks its text" path_missing
test_expect_success "the box of passwords that differ speaks its text" passwords_differ
test_expect_success "the failure box speaks the library's text" export_failed
test_done
