# shellcheck shell=bash
# Running one recipe in a work folder of its own, with its log (sourced
# by build-deps.sh).

# A failed stage's work folder is removed (gigabytes for qtbase); the log
# stays. PFXPACK_KEEP_FAILED_WORK=1 keeps the folder for a look inside.
failed() {
  tail -n 40 "$cache/logs/$1-$key.log" >&2
  if [[ ${PFXPACK_KEEP_FAILED_WORK:-} == 1 ]]; then
    log "$1 failed; the whole log is $cache/logs/$1-$key.log, its work folder $work"
  else
    rm -rf "$work"
    log "$1 failed; the whole log is $cache/logs/$1-$key.log"
  fi
  exit 1
}
# Each stage's cold build time, for whoever budgets the CI run.
stage_timing() { echo "$1 $2" >>"$prefix/timings"; }

# build_stage NAME: runs build_NAME once, with the library's upstream
# tarball and Debian's tarball (or none) as its arguments, in a work folder
# that the compilers know as /usr/src/NAME, with the time of its sources.
build_stage() {
  local name=$1 start=$SECONDS tarball=${chosen[${1}_orig]} debian=${chosen[${1}_debian]}
  [[ -f $prefix/.$name-done ]] && return
  log "building $name (log: $cache/logs/$name-$key.log)"
  mkdir -p "$prefix/bom"
  work=$(mktemp -d "$cache/work-$name-XXXX")
  # The recipe runs in a subshell that stops at its first failing command;
  # as the left side of || it would not (bash ignores errexit there).
  local status=0
  set +e
  (
    set -e
    cd "$work"
    export TZ=UTC LC_ALL=C.UTF-8
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(source_date "$tarball" "$debian")
    export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH
    export PFXPACK_PREFIX_MAP="$work=/usr/src/$name"
    export PFXPACK_DEPS_MAP="$prefix=/usr/src/deps"
    export PATH="$toolbin:$PATH"
    umask 022
    echo "$SOURCE_DATE_EPOCH" >"$prefix/bom/$name-source-date"
    "build_$name" "$tarball" "$debian"
  ) >"$cache/logs/$name-$key.log" 2>&1
  status=$?
  set -e
  [[ $status -eq 0 ]] || failed "$name"
  rm -rf "$work"
  touch "$prefix/.$name-done"
  stage_timing "$name" $((SECONDS - start))
  log "$name done in $((SECONDS - start)) s"
}
