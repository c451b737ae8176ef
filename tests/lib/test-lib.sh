# shellcheck shell=bash
# The harness of the shell tests, after git's t/test-lib.sh; source it.
#
#   test_expect_success TITLE FUNCTION [ARG...]
#       runs FUNCTION, then the commands it registered with
#       test_when_finished (last first, also when it failed), and reports
#       "ok N - TITLE (S s)" or "not ok N - TITLE". A body is a chain of
#       commands joined with &&: it fails at the first that fails, which
#       says why on stderr (test_fail, expect).
#   test_when_finished COMMAND
#       a clean-up for the running test, as one string for eval.
#   test_fail TEXT
#       prints "FAIL: TEXT" on stderr and counts a failure. In a test it
#       fails that test and returns 1, so that `CHECK || test_fail TEXT &&`
#       ends the chain; outside a test it fails the script (at test_done)
#       and returns 0, so that a script of checks (`CHECK || test_fail
#       TEXT`) goes on to the next under set -e.
#   expect TEXT COMMAND [ARG...]
#       runs COMMAND; if it fails, test_fail TEXT, and fail (outside a
#       test under set -e, that ends the script).
#   test_done
#       prints the tally; its status is 1 when a test or a check outside
#       the tests failed.
#   retry COMMAND [ARG...]
#       runs COMMAND every 0.1 s until it succeeds, for up to retry_seconds
#       (30) seconds; what the successful run printed is its output.

test_count=0
test_failed=0
check_failed=0
test_running=false
test_failed_here=false
test_cleanup=()
retry_seconds=30

test_when_finished() { test_cleanup=("$1" "${test_cleanup[@]}"); }

test_fail() {
  echo "FAIL: $*" >&2
  if $test_running; then
    test_failed_here=true
    return 1
  fi
  check_failed=$((check_failed + 1))
}

# The seconds since $1 (an $EPOCHREALTIME), with a tenth.
test_seconds_since() {
  local tenths=$(((${EPOCHREALTIME/[.,]/} - ${1/[.,]/}) / 100000))
  echo "$((tenths / 10)).$((tenths % 10))"
}

test_expect_success() {
  local title=$1 status=0 started=$EPOCHREALTIME cleanup
  shift
  test_count=$((test_count + 1))
  test_cleanup=()
  test_running=true
  test_failed_here=false
  "$@" || status=$?
  for cleanup in "${test_cleanup[@]}"; do
    eval "$cleanup" || { echo "clean-up failed: $cleanup" >&2; status=1; }
  done
  test_cleanup=()
  test_running=false
  $test_failed_here && status=1
  if [[ $status -eq 0 ]]; then
    echo "ok $test_count - $title ($(test_seconds_since "$started") s)"
  else
    echo "not ok $test_count - $title"
    test_failed=$((test_failed + 1))
  fi
}

test_done() {
  if ((test_failed != 0 || check_failed != 0)); then
    local failed=""
    ((test_count == 0)) || failed="$test_failed of $test_count test(s)"
    ((check_failed == 0)) || failed+="${failed:+, and }$check_failed check(s) outside them"
    echo "# failed: $failed"
    return 1
  fi
  if ((test_count == 0)); then
    echo "# passed every check"
  else
    echo "# passed all $test_count test(s)"
  fi
}

retry() {
  local deadline=$((SECONDS + retry_seconds))
  until "$@" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

expect() {
  local text=$1
  shift
  "$@" || { test_fail "$text"; return 1; }
}
