#!/usr/bin/env bash
# The program ships for Windows, but this machine builds for Linux. So that
# the Windows side cannot rot unnoticed, cross-compile with Debian's MinGW-w64
# (tools/install-deps.sh installs it):
#  - every source with a Windows branch (_WIN32) to an object file;
#  - every other library source to a syntax check, except those that include
#    OpenSSL, whose Windows headers are not available here;
#  - a small program that calls every platform function, linked against the
#    Windows platform object.
# Warnings fail the check, as they do in the native build.
set -euo pipefail
cd "$(dirname "$0")/.."

# The posix thread model gives std::mutex and friends, as MSVC does.
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -fmax-errors=10 -Iconvert)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
for src in $(find convert -name '*.cpp' | sort); do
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

# Link every function of convert/platform/platform.h against the Windows object, so a
# function the header declares but the Windows branch lacks (or a Windows
# call without its import library) fails here and not on a Windows machine.
cat >"$out/platform_probe.cpp" <<'PROBE'
#include <array>
#include <cstring>
#include "platform/platform.h"
// The library wipes secrets with OpenSSL, which is not built for Windows
// here; the probe only checks the platform layer's own symbols.
void convert::secureWipe(void* p, size_t n) noexcept { std::memset(p, 0, n); }
int main() {
  std::array<uint8_t, 8> salt{};
  convert::platform::secureRandom(salt);
  const std::string text = convert::platform::systemErrorText(2);
  const convert::SecureBytes bytes = convert::platform::readWholeFile(text);
  convert::platform::replaceFile(text, bytes);
}
PROBE
if [[ ! -f $out/platform_win.cpp.o ]]; then
  echo "skip   link of convert/platform/platform.h (platform_win.cpp did not compile)"
elif "$cxx" "${flags[@]}" -static "$out/platform_probe.cpp" "$out/platform_win.cpp.o" \
  "$out/platform_common.cpp.o" \
  -o "$out/platform_probe.exe"; then
  echo "ok     convert/platform/platform.h linked against platform_win.cpp"
else
  echo "FAIL   convert/platform/platform.h not linked against platform_win.cpp"
  failures=$((failures + 1))
fi
[[ $failures -eq 0 ]]
