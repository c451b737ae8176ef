#!/usr/bin/env bash
# The program ships for Windows, but this machine builds for Linux. So that
# the Windows side cannot rot unnoticed, cross-compile with Debian's MinGW-w64
# (tools/install-deps.sh installs it):
#  - every source with a Windows branch (_WIN32) to an object file;
#  - every other library source to a syntax check, except those that include
#    OpenSSL, whose Windows headers are not available here.
# Warnings fail the check, as they do in the native build.
set -euo pipefail
cd "$(dirname "$0")/.."

# The posix thread model gives std::mutex and friends, as MSVC does.
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -fmax-errors=10 -I.)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
for src in convert/*.cpp; do
  if grep -q '_WIN32' "$src"; then
    mode=(-c -o "$out/$(basename "$src").o")
    what="object"
  elif grep -q '#include <openssl/' "$src"; then
    echo "skip   $src (OpenSSL)"
    continue
  else
    mode=(-fsyntax-only)
    what="syntax"
  fi
  if "$cxx" "${flags[@]}" "${mode[@]}" "$src"; then
    echo "ok     $src ($what)"
  else
    echo "FAIL   $src ($what)"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]]
