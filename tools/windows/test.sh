#!/usr/bin/env bash
# Runs the library's tests built for Windows under Wine (its own prefix, a
# private Xvfb), among them the Windows platform layer's own, then the real
# pfxpack-cli.exe (exports read back by openssl, its failure texts and exit
# statuses: tests/cli/windows/cli_test.sh), the README's PowerShell
# repack script calling it (tests/renewal/windows/powershell_hook_test.py) and
# pfxpack.exe: one export read back by openssl, one failure box, the
# window at 150 %, exports with paths of 300 characters, through a link
# and onto a file held by another program, and a refused device name
# (tests/gui/windows/window_test.sh). Left out are
# the tests that drive the openssl command line or POSIX calls (see
# tests/CMakeLists.txt and the filter below). Builds first with build.sh
# when build-windows has not been configured.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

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

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

stage "unit tests under Wine"
# These cases pipe the output through the openssl command line, which is
# not there on Windows.
declare -A filters=(
  [encrypted_keys_test]="-EncryptedKeyExport.OpensslReadsTheKeyBack"
  [utf16_text_test]="-Utf16Text.PowerShellFilesExportAsTheirUtf8Twins"
)
# The test programs that the build defines now (a program left over from
# an earlier build is not one of them).
mapfile -t tests < <(ctest --test-dir "$windows_build" -N | sed -n 's/^ *Test *#[0-9]*: \(.*_test\)$/\1/p')
[[ ${#tests[@]} -gt 0 ]] || fail "no test programs defined in $windows_build"
# Each program's time under Wine, in seconds with a tenth.
for name in "${tests[@]}"; do
  started=$(date +%s%N)
  status=0
  (cd "$windows_build" && wine "$name.exe" --gtest_brief=1 \
    --gtest_filter="${filters[$name]:-*}") >"$work/$name.log" 2>&1 || status=$?
  took=$((($(date +%s%N) - started) / 100000000))
  took="$((took / 10)).$((took % 10)) s"
  if [[ $status -eq 0 ]]; then
    echo "ok     $name ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$work/$name.log"), $took)"
  else
    cat "$work/$name.log"
    fail "$name (status $status after $took)"
  fi
done
stage_end

stage "pfxpack-cli.exe under Wine"
mkdir "$work/cli"
"$root/tests/cli/windows/cli_test.sh" "$windows_build" "$work/cli" ||
  fail "pfxpack-cli.exe under Wine"
stage_end

stage "the README's PowerShell repack script"
mkdir "$work/powershell"
python3 "$root/tests/renewal/windows/powershell_hook_test.py" "$windows_build" "$work/powershell" \
  "$root/README.md" || fail "the README's PowerShell repack script"
stage_end

stage "pfxpack.exe under Wine"
mkdir "$work/window"
"$root/tests/gui/windows/window_test.sh" "$windows_build" "$work/window" ||
  fail "pfxpack.exe under Wine"
stage_end

echo
print_stages
if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "All Windows tests passed."
