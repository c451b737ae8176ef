#!/usr/bin/env bash
# Runs the library's tests built for Windows under Wine (its own prefix, a
# private Xvfb), among them the Windows platform layer's own, then the real
# pfxpack-cli.exe (exports read back by openssl, its failure texts and exit
# statuses: tests/cli/windows/cli_test.sh), the README's PowerShell
# repack script calling it (tests/renewal/windows/powershell_hook_test.py) and
# pfxpack.exe: one export read back by openssl, one failure box, the
# window at 150 %, exports with paths of 300 characters, through a link
# and onto a file held by another program, and a refused device name
# (tests/gui/windows/window_test.sh). Left out are the tests that drive
# the openssl command line or POSIX calls, as tests/CMakeLists.txt says:
# each test program runs as the Windows build's ctest names it. Builds
# first with build.sh when build-windows has not been configured.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$root/tests/lib/test-lib.sh"

stage packages
"$root/tools/install-deps.sh" windows-test
stage_end

if [[ ! -f $windows_build/CMakeCache.txt ]]; then
  "$here/build.sh"
fi
stage "build tests"
cmake --build "$windows_build" --parallel "$jobs"
stage_end

source "$root/tools/xvfb.sh"
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64
# No Mono and no Gecko: the prefix would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  clean_up "$work"
}
trap cleanup EXIT

stage "Xvfb and Wine prefix"
start_xvfb "$work"
quietly wineboot -i
wineserver -w
stage_end

stage "unit tests under Wine"
# The test programs for Windows that the build defines now (a program left
# over from an earlier build is not one of them; a test of the host, such
# as the desktop entry's, runs no .exe), each as its command: the program
# and its arguments, one a field.
mapfile -t commands < <(ctest --test-dir "$windows_build" --show-only=json-v1 |
  python3 -c 'import json, sys
for test in json.load(sys.stdin)["tests"]:
    if test["command"][0].endswith(".exe"):
        print("\t".join([test["name"]] + test["command"]))')
[[ ${#commands[@]} -gt 0 ]] || test_fail "no test programs defined in $windows_build"

# under_wine NAME PROGRAM [ARG...]: runs the test program under Wine; its
# output is shown when it fails.
under_wine() {
  local name=$1 status=0
  shift
  (cd "$windows_build" && wine "$@" --gtest_brief=1) >"$work/$name.log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    cat "$work/$name.log"
    test_fail "$name (status $status)"
    return
  fi
  echo "# $name: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$work/$name.log")"
}
for line in "${commands[@]}"; do
  IFS=$'\t' read -r -a command <<<"$line"
  test_expect_success "${command[0]}" under_wine "${command[@]}"
done
stage_end

stage "pfxpack-cli.exe under Wine"
cli_suite() {
  mkdir "$work/cli" && "$root/tests/cli/windows/cli_test.sh" "$windows_build" "$work/cli"
}
test_expect_success "pfxpack-cli.exe under Wine" cli_suite
stage_end

stage "the README's PowerShell repack script"
powershell_suite() {
  mkdir "$work/powershell" &&
    python3 "$root/tests/renewal/windows/powershell_hook_test.py" "$windows_build" \
      "$work/powershell" "$root/README.md"
}
test_expect_success "the README's PowerShell repack script" powershell_suite
stage_end

stage "pfxpack.exe under Wine"
window_suite() {
  mkdir "$work/window" && "$root/tests/gui/windows/window_test.sh" "$windows_build" "$work/window"
}
test_expect_success "pfxpack.exe under Wine" window_suite
stage_end

echo
print_stages
test_done
echo "All Windows tests passed."
