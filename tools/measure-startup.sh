#!/usr/bin/env bash
# Start-up of the window: the time from starting pfxpack under Xvfb until its
# window is mapped (the MapNotify event), and its peak RSS, beside a minimal
# Qt Widgets program built the same way (Release, same compiler and Qt), with
# and without Qt's GL integration. Prints the medians of RUNS runs of each
# (default 11), the programs taking turns.
#
# Builds into build-bench/ (or BUILD_DIR). PFXPACK_BIN names another pfxpack
# binary to measure instead of the one built here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$root/tools/lib.sh"
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-11}

"$root/tools/install-deps.sh" bench
settle_ms=${SETTLE_MS:-300}

targets=(pfxpack_startup_minimal pfxpack_map_watch)
if [[ -z ${PFXPACK_BIN:-} ]]; then
  targets+=(pfxpack)
fi
quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPFXPACK_BUILD_BENCH=ON \
  -DPFXPACK_BUILD_APP=ON -DPFXPACK_BUILD_TESTS=OFF
quietly cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
pfxpack=${PFXPACK_BIN:-$build/app/pfxpack}
minimal=$build/bench/startup/pfxpack_startup_minimal
watch=$build/bench/startup/pfxpack_map_watch

tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $tmp/display ]] && break
  sleep 0.05
done
if [[ ! -s $tmp/display ]]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
mkdir -m 700 "$tmp/runtime" "$tmp/config"
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config"
unset QT_XCB_GL_INTEGRATION

# name | environment | program
cases=(
  "minimal Qt Widgets program|-|$minimal"
  "minimal, QT_XCB_GL_INTEGRATION=none|QT_XCB_GL_INTEGRATION=none|$minimal"
  "pfxpack|-|$pfxpack"
)

for ((run = 0; run < runs; ++run)); do
  for i in "${!cases[@]}"; do
    IFS='|' read -r _ environment program <<<"${cases[$i]}"
    if [[ $environment == - ]]; then
      "$watch" "$settle_ms" "$program" >>"$tmp/case$i" 2>>"$tmp/errors"
    else
      env "$environment" "$watch" "$settle_ms" "$program" >>"$tmp/case$i" 2>>"$tmp/errors"
    fi
  done
done

range() {  # "min-max" of the numbers on stdin, each divided by $1
  sort -n | awk -v d="$1" 'NR == 1 { lo = $1 } { hi = $1 } END { printf (d == 1 ? "%.0f-%.0f" : "%.1f-%.1f"), lo / d, hi / d }'
}

median() {  # of the numbers on stdin
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '\nStart-up under Xvfb, medians of %d runs (min-max in brackets)\n' "$runs"
printf '%-38s %22s %26s\n' "program" "start to MapNotify" "peak RSS"
for i in "${!cases[@]}"; do
  IFS='|' read -r name _ _ <<<"${cases[$i]}"
  if [[ ! -s $tmp/case$i ]]; then
    printf '%-38s %22s\n' "$name" "no window mapped"
    continue
  fi
  ms=$(cut -d' ' -f1 "$tmp/case$i" | median)
  ms_range=$(cut -d' ' -f1 "$tmp/case$i" | range 1)
  kib=$(cut -d' ' -f2 "$tmp/case$i" | median)
  kib_range=$(cut -d' ' -f2 "$tmp/case$i" | range 1024)
  printf '%-38s %8.0f ms (%9s) %9.1f MiB (%11s)\n' "$name" "$ms" "$ms_range" \
    "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$kib_range"
done
if [[ -s $tmp/errors ]]; then
  echo "errors:" >&2
  sort -u "$tmp/errors" >&2
fi
