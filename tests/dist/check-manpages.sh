#!/usr/bin/env bash
# check-manpages.sh PAGE...: each built man page names its program in its
# NAME section as lexgrog (mandb's indexer, and so apropos and whatis)
# reads it, and man formats it without a warning from groff.
set -uo pipefail
failures=0
for page in "$@"; do
  program=$(basename "$page" .1)
  name=$(lexgrog "$page" 2>&1)
  if [[ $name != "$page: \"$program - "* ]]; then
    echo "FAIL: lexgrog does not read NAME of $program from $page: $name"
    failures=$((failures + 1))
  fi
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    echo "FAIL: groff warns on $page:"
    echo "$warnings"
    failures=$((failures + 1))
  fi
done
[[ $# -gt 0 && $failures -eq 0 ]]
