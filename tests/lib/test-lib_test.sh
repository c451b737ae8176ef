#!/usr/bin/env bash
# The harness on small scripts of its own, each run as a child: what it
# reports and the status the script ends with.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=test-lib.sh
source "$here/test-lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_script BODY: runs BODY as a script under set -euo pipefail with the
# harness sourced; its stdout and stderr go to $work/out and $work/err, its
# status to $work/status.
run_script() {
  local status=0
  printf 'set -euo pipefail\nsource %q\n%s\n' "$here/test-lib.sh" "$1" >"$work/script"
  bash "$work/script" >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}

# has FILE LINE: FILE holds LINE as a whole line (the times taken apart).
has() {
  sed -E 's/ \([0-9]+\.[0-9] s\)$//' "$work/$1" | grep -qxF -- "$2" ||
    test_fail "$1 lacks [$2]; it holds: $(tr '\n' '|' <"$work/$1")"
}
status_is() {
  [[ $(cat "$work/status") == "$1" ]] || test_fail "status $(cat "$work/status"), expected $1"
}

tests_pass_and_fail() {
  run_script '
passes() { true; }
fails_by_status() { false; }
fails_by_test_fail() { test_fail "why"; true; }
ends_its_chain() { false || test_fail "first" && echo "not reached"; }
cleans_up() { test_when_finished "echo first registered"; test_when_finished "echo last registered"; false; }
test_expect_success "passes" passes
test_expect_success "fails by status" fails_by_status
test_expect_success "fails by test_fail" fails_by_test_fail
test_expect_success "ends its chain" ends_its_chain
test_expect_success "cleans up" cleans_up
test_done' &&
    status_is 1 &&
    has out "ok 1 - passes" &&
    has out "not ok 2 - fails by status" &&
    has out "not ok 3 - fails by test_fail" &&
    has err "FAIL: why" &&
    has out "not ok 4 - ends its chain" &&
    { ! grep -q "not reached" "$work/out" || test_fail "the chain went on after test_fail"; } &&
    { [[ $(grep registered "$work/out" | tr '\n' '|') == "last registered|first registered|" ]] ||
      test_fail "the clean-ups did not run last first"; } &&
    has out "# failed: 4 of 5 test(s)"
}

checks_outside_tests() {
  run_script '
[[ 1 -eq 2 ]] || test_fail "one"
echo "went on"
test_done
echo "not reached"' &&
    status_is 1 &&
    has err "FAIL: one" &&
    has out "went on" &&
    has out "# failed: 1 check(s) outside them" &&
    { ! grep -q "not reached" "$work/out" || test_fail "test_done did not fail the script"; }
}

expect_ends_the_script() {
  run_script 'expect "no such thing" false
echo "not reached"' &&
    status_is 1 &&
    has err "FAIL: no such thing" &&
    { ! grep -q "not reached" "$work/out" || test_fail "the script went on after expect"; }
}

all_passing() {
  run_script 'ok() { expect "never" true; }
test_expect_success "one" ok
test_done' &&
    status_is 0 &&
    has out "ok 1 - one" &&
    has out "# passed all 1 test(s)"
}

test_expect_success "tests pass and fail by status, by test_fail, and clean up" tests_pass_and_fail
test_expect_success "a failed check outside a test goes on, and fails test_done" checks_outside_tests
test_expect_success "expect outside a test ends the script" expect_ends_the_script
test_expect_success "a script whose tests all pass ends with status 0" all_passing
test_done
