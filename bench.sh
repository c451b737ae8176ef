#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ and runs them:
#   ./bench.sh            both of the following
#   ./bench.sh ARG...     the benchmark program alone: our key derivations
#                         and PKCS#12 export side by side with OpenSSL doing
#                         the same work in the same process, then a table of
#                         the ratios; ARGs are Google Benchmark flags, e.g.
#                         --benchmark_filter=pbkdf2. BENCH_REPETITIONS sets
#                         the number of repetitions (default 7).
#   ./bench.sh process [HYPERFINE OPTION...]
#                         whole processes alone: pfxpack-cli against
#                         openssl pkcs12 (bench/process_bench.sh).
set -euo pipefail
cd "$(dirname "$0")"
source tools/lib.sh

./tools/install-deps.sh bench

quietly cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPFXPACK_BUILD_BENCH=ON \
  -DPFXPACK_BUILD_TESTS=OFF
cmake --build build-bench --parallel "$jobs" --target pfxpack_bench pfxpack-cli

in_process() {
  build-bench/bench/pfxpack_bench \
    --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
    --benchmark_enable_random_interleaving=true \
    "$@"
}
whole_processes() { bench/process_bench.sh build-bench/cli/pfxpack-cli "$@"; }

if [[ ${1:-} == process ]]; then
  shift
  whole_processes "$@"
elif [[ $# -gt 0 ]]; then
  in_process "$@"
else
  in_process
  whole_processes
fi
