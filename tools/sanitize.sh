#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer into build-asan/ and runs it with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

./tools/install-deps.sh test

quietly cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPFXPACK_SANITIZE=ON
cmake --build build-asan --parallel "$jobs"

# No strict_string_checks: libxkbcommon hands strndup buffers without a
# terminating NUL, which that mode reports although strndup reads no further.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" "$@"
