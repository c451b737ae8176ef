# Shell functions for scripts that run the program in a virtual X server.
# Source it. A script that starts the program sets app_pid to its pid.

xvfb_pid=""
app_pid=""

# Ends the program started as app_pid and the X server, if started, and
# removes the folder work; for a trap on EXIT.
clean_up() {
  local work=$1
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Runs a command every 0.1 s for up to 20 s until it prints something, and
# prints that; fails if it never does.
wait_for() {
  local output
  for _ in $(seq 200); do
    output=$("$@" 2>/dev/null || true)
    if [[ -n $output ]]; then
      echo "$output"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a free display (-displayfd picks it, so runs may be
# parallel) and exports DISPLAY. -noreset keeps the server, and its keymap,
# as it is when a client disconnects. Sets xvfb_pid for the caller's clean-up;
# work is a folder for the server's log.
start_xvfb() {
  local work=$1
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  local display
  display=$(wait_for cat "$work/display") || {
    echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    return 1
  }
  export DISPLAY=":$display"
}
