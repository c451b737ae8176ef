#!/usr/bin/env bash
# Builds the benchmark program in Release into build-bench/ and runs it:
# our key derivations and PKCS#12 export side by side with OpenSSL doing the
# same work, then a table of the ratios. Arguments go to the program
# (Google Benchmark flags, e.g. --benchmark_filter=pbkdf2).
# BENCH_REPETITIONS sets the number of repetitions (default 7).
set -euo pipefail
cd "$(dirname "$0")"
source tools/lib.sh

./tools/install-deps.sh bench

quietly cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPFXPACK_BUILD_BENCH=ON \
  -DPFXPACK_BUILD_TESTS=OFF
cmake --build build-bench --parallel "$jobs" --target pfxpack_bench

exec build-bench/bench/pfxpack_bench \
  --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
  --benchmark_enable_random_interleaving=true \
  "$@"
