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

# The kernel's rules for links, FIFOs and files in sticky world-writable
# folders (fs.protected_symlinks, protected_fifos, protected_regular) must
# hold for the export as they hold for a shell's `>`. The tests skip where
# the rules are off, as they are on some machines; here they are switched
# on for the run and put back afterwards, and a skip is a failure.
cmake --build build --parallel "$jobs" --target platform_test
declare -A saved=()
restore() {
  local name
  for name in "${!saved[@]}"; do
    echo "${saved[$name]}" >"/proc/sys/fs/$name" || true
  done
}
trap restore EXIT
for name in protected_symlinks protected_fifos protected_regular; do
  saved[$name]=$(cat "/proc/sys/fs/$name")
  echo 1 >"/proc/sys/fs/$name"
done
output=$(ctest --test-dir build --output-on-failure \
  -R '^(ReplaceFile\.Protected|OutputFaults\.InPlaceWriteKeepsProtected)' 2>&1) || {
  echo "$output"
  exit 1
}
echo "$output" | tail -n 3
if grep -q 'Skipped\|No tests were found' <<<"$output"; then
  echo "$output"
  echo "FAIL: a test of the kernel's protections did not run" >&2
  exit 1
fi
