#!/usr/bin/env bash
# End to end in a real X server: start pfxpack under Xvfb, fill the four
# paths and press Export through the keyboard focus order alone (Tab and
# space, as an operator without a mouse would), type the password twice,
# check the PKCS#12 file with openssl, then close the window as a window
# manager does and expect exit status 0. The password holds two characters
# outside ASCII, typed as X key events like any other.
# Usage: end_to_end_xvfb.sh PFXPACK WM_CLOSE
set -euo pipefail
# xdotool decodes the text to type by the locale: make it UTF-8.
export LC_ALL=C.UTF-8
pfxpack=$1
wm_close=$2
# shellcheck source=../../tools/xvfb.sh
source "$(dirname "$0")/../../tools/xvfb.sh"
# shellcheck source=../lib/test-lib.sh
source "$(dirname "$0")/../lib/test-lib.sh"
# "e2e Secret-1 ä€" in UTF-8, whatever the locale of the test run.
password=$'e2e Secret-1 \xc3\xa4\xe2\x82\xac'

# A scratch folder; on exit, the program (app_pid), the X server and the
# folder go.
work=$(mktemp -d)
app_pid=""
window=""
trap 'clean_up "$work"' EXIT

# Fixtures: a CA and a leaf it issued, made by openssl.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -subj "/CN=e2e CA" -days 2 -keyout "$work/ca.key" \
  -out "$work/ca.pem" 2>/dev/null
openssl req -new "${ec[@]}" -subj "/CN=e2e leaf" -keyout "$work/leaf.key" \
  -out "$work/leaf.csr" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -days 2 \
  -out "$work/leaf.pem" 2>/dev/null
output="$work/out.p12"

expect "no X server" start_xvfb "$work"

# xdotool types a character missing from the keymap by remapping a spare
# keycode on the fly, and under load Qt may read the key before the new
# mapping (the character is lost). Bind them up front instead.
xmodmap -e "keycode any = adiaeresis" -e "keycode any = EuroSign"

export_through_the_keyboard() {
  mkdir -m 700 "$work/runtime"
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
    "$pfxpack" &
  app_pid=$!

  local first second box title subject
  # The main window has no title: find it by the process that owns it.
  window=$(wait_for xdotool search --onlyvisible --pid "$app_pid" | head -n 1) ||
    test_fail "the main window did not appear" &&
    # Without a window manager nobody gives the window focus.
    xdotool windowfocus --sync "$window" &&
    # Focus starts in the certificate field; Tab walks the path fields, the
    # four select buttons, and reaches Export; space presses it.
    xdotool type --delay 5 "$work/leaf.pem" &&
    xdotool key Tab &&
    xdotool type --delay 5 "$work/leaf.key" &&
    xdotool key Tab &&
    xdotool type --delay 5 "$work/ca.pem" &&
    xdotool key Tab &&
    xdotool type --delay 5 "$output" &&
    xdotool key Tab Tab Tab Tab Tab space &&
    # Two dialogs with the same title, one after the other; Qt gives each
    # the keyboard focus itself.
    first=$(wait_for xdotool search --onlyvisible --name '^PKCS#12 password$') ||
    test_fail "no password dialog" &&
    xdotool type --delay 5 "$password" &&
    xdotool key Return &&
    second=$(wait_for bash -c "xdotool search --onlyvisible --name '^PKCS#12 password\$' |
      grep -vx '$first'") || test_fail "no confirmation dialog" &&
    xdotool type --delay 5 "$password" &&
    xdotool key Return &&
    box=$(wait_for xdotool search --onlyvisible --name '^PKCS#12 export' | head -n 1) ||
    test_fail "no completion box (is a failure box open? $(xdotool search --onlyvisible \
      --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))" &&
    title=$(xdotool getwindowname "$box") &&
    { [[ $title == "PKCS#12 export completed" ]] || test_fail "box titled \"$title\""; } &&
    xdotool key Return &&
    expect "openssl cannot read $output" \
      openssl pkcs12 -legacy -in "$output" -passin "pass:$password" -noout &&
    { ! openssl pkcs12 -legacy -in "$output" -passin "pass:e2e Secret-1 " -noout 2>/dev/null ||
      test_fail "openssl accepts $output without the non-ASCII characters of the password"; } &&
    # The subject in one fixed form: OpenSSL's default name format changed
    # between 3.0 ("CN = e2e leaf") and 3.5 ("CN=e2e leaf").
    { subject=$(openssl pkcs12 -legacy -in "$output" -passin "pass:$password" -nodes \
      -clcerts -nokeys | openssl x509 -noout -subject -nameopt RFC2253) || true; } &&
    { [[ $subject == "subject=CN=e2e leaf" ]] ||
      test_fail "the leaf certificate is not in $output (its first certificate: \"$subject\")"; }
}

# Close as a window manager would; the process must end with status 0.
close_like_a_window_manager() {
  local status=0
  "$wm_close" "$window" || test_fail "wm_close failed" || return
  for _ in $(seq 200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || test_fail "pfxpack ended with status $status"
}

test_expect_success "an export through the keyboard alone, read back by openssl" \
  export_through_the_keyboard
test_expect_success "closed as a window manager closes it, pfxpack ends with status 0" \
  close_like_a_window_manager
test_done
