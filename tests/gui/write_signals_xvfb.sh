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

work=$(mktemp -d)
app_pid=""
reader_pid=""
trap 'if [[ -n $reader_pid ]]; then kill "$reader_pid" 2>/dev/null || true; fi; clean_up "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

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

start_xvfb "$work" || fail "no X server"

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
  window=$(wait_for xdotool search --onlyvisible --pid "$app_pid" | head -n 1) ||
    fail "the main window did not appear"
  xdotool windowfocus --sync "$window"
  local path
  for path in "$work/leaf.pem" "$work/leaf.key" "$work/ca.pem" "$output"; do
    xdotool type --delay 5 "$path"
    xdotool key Tab
  done
  xdotool key Tab Tab Tab Tab space
  local first box
  first=$(wait_for xdotool search --onlyvisible --name '^PKCS#12 password$') ||
    fail "no password dialog"
  xdotool type --delay 5 "pw"
  xdotool key Return
  wait_for bash -c "xdotool search --onlyvisible --name '^PKCS#12 password\$' |
    grep -vx '$first'" >/dev/null || fail "no confirmation dialog"
  xdotool type --delay 5 "pw"
  xdotool key Return
  box=$(wait_for xdotool search --onlyvisible --name '^(Failed to generate|PKCS#12 export)') ||
    { kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" || fail "no box: pfxpack ended with status $?"; }; fail "no box"; }
  xdotool getwindowname "$box" >"$work/box"
  xdotool key Return
}

# close_window: pfxpack still runs; closed as a window manager closes it,
# it ends with status 0.
close_window() {
  kill -0 "$app_pid" 2>/dev/null || fail "pfxpack ended after the box"
  "$wm_close" "$window"
  for _ in $(seq 200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || fail "pfxpack ended with status $status"
}

expect_box() {
  [[ $1 == "$2" ]] || fail "expected the box \"$2\" ($3), got \"$1\""
}

# 1. ulimit -f 2: files of at most 2 KiB.
output="$work/out.p12"
export_into "$output" bash -c 'ulimit -f 2 && exec "$@"' _
expect_box "$(cat "$work/box")" "Failed to generate PKCS#12" "write $output: File too large"
close_window

# 2. A FIFO whose reader shrinks the pipe to 4 KiB, waits until the write
# has filled it, and goes away: the write, blocked on the full pipe, fails.
fifo="$work/fifo"
mkfifo "$fifo"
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
wait_for grep ready "$work/reader.log" >/dev/null || fail "the FIFO reader did not start"
export_into "$fifo" env
grep -q gone "$work/reader.log" || fail "the FIFO reader did not see a full pipe"
reader_pid=""
expect_box "$(cat "$work/box")" "Failed to generate PKCS#12" "write $fifo: Broken pipe"
close_window
echo PASS
