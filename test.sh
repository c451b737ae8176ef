#!/usr/bin/env bash
# Builds pfxpack and runs the whole test suite with ctest.
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DPFXPACK_BUILD_TESTS=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" "$@"
