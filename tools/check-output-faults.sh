#!/usr/bin/env bash
# The output path on a full and on a read-only file system, and on a mount
# that follows no links (nosymfollow). These tests mount file systems of
# their own in a private mount namespace: directly as root, or through a
# user namespace where the system allows one. Where neither is allowed the
# ordinary suite skips them; here (CI, as root) a skip is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

quietly cmake -S . -B build -DPFXPACK_BUILD_TESTS=ON
cmake --build build --parallel "$jobs" --target output_faults_test
PFXPACK_REQUIRE_MOUNTS=1 ctest --test-dir build --output-on-failure -R '^OutputMounts\.'
