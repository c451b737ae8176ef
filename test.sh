#!/usr/bin/env bash
# Builds pfxpack and runs the whole test suite with ctest.
set -euo pipefail
cd "$(dirname "$0")"
source tools/lib.sh

./tools/install-deps.sh test

cmake -S . -B build -DPFXPACK_BUILD_TESTS=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" "$@"
