# shellcheck shell=bash
# A small harness for shell test suites, after git's t/test-lib.sh; source
# it.
#
#   test_expect_success TITLE FUNCTION [ARG...]
#       runs FUNCTION, then the commands it registered with
#       test_when_finished (last first, also when it failed), and reports
#       "ok N - TITLE (S s)" or "not ok N - TITLE". A body is a chain of
#       commands joined with &&: it fails at the first that fails, which
#       says why on stderr (see expect).
#   test_when_finished COMMAND
#       a clean-up for the running test, as one string for eval.
#   test_done
#       prints the tally; its status is 1 when a test failed.
#   retry COMMAND [ARG...]
#       runs COMMAND every 0.1 s until it succeeds, for up to retry_seconds
#       (30) seconds; what the successful run printed is its output.
#   expect TEXT COMMAND [ARG...]
#       runs COMMAND; if it fails, prints TEXT on stderr and fails.

test_count=0
test_failed=0
test_cleanup=()
retry_seconds=30

test_when_finished() { test_cleanup=("$1" "${test_cleanup[@]}"); }

test_expect_success() {
  local title=$1 status=0 started=$SECONDS cleanup
  shift
  test_count=$((test_count + 1))
  test_cleanup=()
  "$@" || status=$?
  for cleanup in "${test_cleanup[@]}"; do
    eval "$cleanup" || { echo "clean-up failed: $cleanup" >&2; status=1; }
  done
  test_cleanup=()
  if [[ $status -eq 0 ]]; then
    echo "ok $test_count - $title ($((SECONDS - started)) s)"
  else
    echo "not ok $test_count - $title"
    test_failed=$((test_failed + 1))
  fi
}

test_done() {
  if [[ $test_failed -ne 0 ]]; then
    echo "# failed $test_failed among $test_count test(s)"
    return 1
  fi
  echo "# passed all $test_count test(s)"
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
  "$@" || { echo "$text" >&2; return 1; }
}
