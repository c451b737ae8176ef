#!/usr/bin/env bash
# A write that the system refuses ends in the failure box, not in a signal:
# the real pfxpack, started with the signal dispositions any started
# program has (this script ignores neither signal), exports once under a
# file size limit (SIGXFSZ) and once into a FIFO whose reader goes away
# while the write waits (SIGPIPE). Each time the failure box must come,
# the window must stay open, and closing it must end the
# program with status 0.
# Usage: write_signals_xvfb.sh PFXPACK WM_CLOSE
set -euo pipefail
export LC_ALL=C.UTF-8
pfxpack=$1
wm_close=$2
# shellcheck source=../../tools/xvfb.sh
source "$(dirname "$0")/../../tools/xvfb.sh"
# shellcheck source=../lib/test-lib.sh
source "$(dirname "$0")/../lib/test-lib.sh"

work=$(mktemp -d)
app_pid=""
reader_pid=""
window=""
trap 'if [[ -n $reader_pid ]]; then kill "$reader_pid" 2>/dev/null || true; fi; clean_up "$work"' EXIT

# Fixtures: an RSA CA and a leaf it issued; the CA file holds the CA eight
# times, so that the PKCS#12 file is larger than 8 KiB.
rsa=(-newkey rsa:2048 -nodes)
openssl req -x509 "${rsa[@]}" -subj "/CN=signal CA" -days 2 -keyout "$work/ca.key" \
  -out "$work/ca1.pem" 2>/dev/null
openssl req -new "${rsa[@]}" -subj "/CN=signal leaf" -keyout "$work/leaf.key" \
  -out "$work/leaf.csr" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca1.pem" -CAkey "$work/ca.key" -days 2 \
  -out "$work/leaf.pem" 2>/dev/null
for _ in 1 2 3 4 5 6 7 8; do cat "$work/ca1.pem"; done >"$work/ca.pem"

expect "no X server" start_xvfb "$work"

# export_into OUTPUT PREFIX...: starts pfxpack (through PREFIX, a command
# that ends by exec'ing its arguments), exports to OUTPUT through the
# window and writes the title of the box that follows to $work/box. (The
# exact texts, "write <path>: File too large" and "... Broken pipe", are
# the library's, checked by its own tests.)
export_into() {
  local output=$1
  shift
  mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
    "$@" "$pfxpack" &
  app_pid=$!
  test_when_finished stop_pfxpack
  local path first box status=0
  window=$(wait_for xdotool search --onlyvisible --pid "$app_pid" | head -n 1) ||
    test_fail "the main window did not appear" || return
  xdotool windowfocus --sync "$window" || return
  for path in "$work/leaf.pem" "$work/leaf.key" "$work/ca.pem" "$output"; do
    xdotool type --delay 5 "$path" && xdotool key Tab || return
  done
  xdotool key Tab Tab Tab Tab space &&
    first=$(wait_for xdotool search --onlyvisible --name '^PKCS#12 password$') ||
    test_fail "no password dialog" &&
    xdotool type --delay 5 "pw" &&
    xdotool key Return &&
    { wait_for bash -c "xdotool search --onlyvisible --name '^PKCS#12 password\$' |
      grep -vx '$first'" >/dev/null || test_fail "no confirmation dialog"; } &&
    xdotool type --delay 5 "pw" &&
    xdotool key Return || return
  if ! box=$(wait_for xdotool search --onlyvisible --name '^(Failed to generate|PKCS#12 export)'); then
    if kill -0 "$app_pid" 2>/dev/null; then
      test_fail "no box"
      return
    fi
    wait "$app_pid" || status=$?
    app_pid=""
    test_fail "no box: pfxpack ended with status $status"
    return
  fi
  xdotool getwindowname "$box" >"$work/box" && xdotool key Return
}

# stop_pfxpack: a clean-up; ends a pfxpack that a failed test left running.
stop_pfxpack() {
  [[ -n $app_pid ]] || return 0
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# close_window: pfxpack still runs; closed as a window manager closes it,
# it ends with status 0.
close_window() {
  kill -0 "$app_pid" 2>/dev/null || test_fail "pfxpack ended after the box" || return
  "$wm_close" "$window" || test_fail "wm_close failed" || return
  for _ in $(seq 200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || test_fail "pfxpack ended with status $status"
}

# expect_box TITLE WHY: the box that followed the export was TITLE.
expect_box() {
  local got
  got=$(cat "$work/box") &&
    { [[ $got == "$1" ]] || test_fail "expected the box \"$1\" ($2), got \"$got\""; }
}

# ulimit -f 2: files of at most 2 KiB.
file_size_limit() {
  local output="$work/out.p12"
  export_into "$output" bash -c 'ulimit -f 2 && exec "$@"' _ &&
    expect_box "Failed to generate PKCS#12" "write $output: File too large" &&
    close_window
}

# A FIFO whose reader shrinks the pipe to 4 KiB, waits until the write
# has filled it, and goes away: the write, blocked on the full pipe, fails.
reader_gone() {
  local fifo="$work/fifo"
  mkfifo "$fifo" || return
  python3 - "$fifo" >"$work/reader.log" 2>&1 <<'PYTHON' &
import array, fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
print("ready", flush=True)
queued = array.array("i", [0])
while queued[0] < 4096:
    time.sleep(0.05)
    fcntl.ioctl(fd, termios.FIONREAD, queued)
os.close(fd)
print("gone", flush=True)
PYTHON
  reader_pid=$!
  wait_for grep ready "$work/reader.log" >/dev/null || test_fail "the FIFO reader did not start" &&
    export_into "$fifo" env &&
    { grep -q gone "$work/reader.log" || test_fail "the FIFO reader did not see a full pipe"; } &&
    reader_pid="" &&
    expect_box "Failed to generate PKCS#12" "write $fifo: Broken pipe" &&
    close_window
}

test_expect_success "past the file size limit: the failure box, no SIGXFSZ" file_size_limit
test_expect_success "into a FIFO whose reader went away: the failure box, no SIGPIPE" reader_gone
test_done
