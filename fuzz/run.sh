#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
# FUZZ_JOBS=N runs N targets at once (default: the job count of
# tools/lib.sh: PFXPACK_JOBS, else the number of cores).
# Seeds come from fuzz/corpus/<target>/; what the fuzzer finds on the way is
# kept in fuzz/corpus-work/<target>/ (not committed). A crash input lands in
# fuzz/corpus-work/crashes/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(pem certificate pkcs1 ec_key pkcs8 legacy_pem encrypted_pkcs8 pipeline)
fi
at_once=${FUZZ_JOBS:-$jobs}

./tools/install-deps.sh fuzz

CC=clang CXX=clang++ quietly cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPFXPACK_BUILD_FUZZ=ON -DPFXPACK_BUILD_TESTS=OFF -DPFXPACK_BUILD_APP=OFF
cmake --build build-fuzz --parallel "$jobs" --target "${targets[@]/%/_fuzzer}"

mkdir -p fuzz/corpus-work/crashes

# Runs one target; prints its summary; fails on a finding.
run_one() {
  local t=$1 seconds=$2
  local work="fuzz/corpus-work/$t" log="fuzz/corpus-work/$t.log"
  mkdir -p "$work"
  local seeds=()
  [[ -d "fuzz/corpus/$t" ]] && seeds=("fuzz/corpus/$t")
  local status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/${t}_fuzzer" "$work" "${seeds[@]}" \
    -dict=fuzz/pfxpack.dict -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2560 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="fuzz/corpus-work/crashes/$t-" >"$log" 2>&1 || status=$?
  local done execs
  done=$(grep -E '^#[0-9]+.*(DONE|INITED)' "$log" | tail -n 1 || true)
  execs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  if [[ $status -ne 0 ]]; then
    printf '!! %-16s FAILED (see %s)\n' "$t" "$log"
    tail -n 40 "$log"
    return 1
  fi
  printf '== %-16s %ss, %s executions: %s\n' "$t" "$seconds" "${execs:-?}" "$done"
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$at_once" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"
