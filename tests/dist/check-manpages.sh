#!/usr/bin/env bash
# check-manpages.sh PAGE...: each built man page names its program in its
# NAME section as lexgrog (mandb's indexer, and so apropos and whatis)
# reads it, and man formats it without a warning from groff.
set -uo pipefail
# shellcheck source=../lib/test-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test-lib.sh"

(($# > 0)) || test_fail "no man page given"
for page in "$@"; do
  program=$(basename "$page" .1)
  name=$(lexgrog "$page" 2>&1)
  [[ $name == "$page: \"$program - "* ]] ||
    test_fail "lexgrog does not read NAME of $program from $page: $name"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || test_fail "groff warns on $page: $warnings"
done
test_done
