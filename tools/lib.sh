# Shared by the scripts of this checkout; source it, do not run it.

# How many compilers (and test programs) run at once: PFXPACK_JOBS, else
# the number of cores, else 2.
jobs=${PFXPACK_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "PFXPACK_JOBS must be a whole number above zero, not '$jobs'" >&2
  exit 2
fi

# quietly COMMAND [ARG...]: runs the command with its output held back, and
# prints all of it, compiler errors included, when the command fails; the
# status is the command's. For steps whose output matters only on failure.
quietly() {
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if [[ $status -ne 0 ]]; then
    printf '%s\n' "$output" >&2
  fi
  return "$status"
}

# use_commit_time: exports SOURCE_DATE_EPOCH as the time of the checkout's
# last commit (0 outside a git checkout), unless it is set already, so that
# the times written into what a build makes are the commit's, not the
# clock's.
use_commit_time() {
  if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%ct 2>/dev/null ||
      echo 0)
  fi
  export SOURCE_DATE_EPOCH
}
