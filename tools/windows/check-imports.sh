#!/usr/bin/env bash
# Fails unless every DLL that the given executables import is part of
# Windows itself: a statically linked program must not need a DLL of MinGW
# (libstdc++-6, libgcc_s, libwinpthread-1), Qt, OpenSSL or zlib beside it.
# Usage: check-imports.sh <exe>...
set -euo pipefail
# The system DLLs that this program, Qt's Windows plugin and libcrypto use.
system_dlls='^(advapi32|comdlg32|crypt32|dwmapi|gdi32|imm32|kernel32|msvcrt|netapi32|ole32|oleaut32|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|ws2_32|wtsapi32|mpr|setupapi|bcrypt|d3d9|dxgi|winspool\.drv|api-ms-win-[a-z0-9-]+)(\.dll)?$'
status=0
for exe in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  [[ -n $imports ]] || { echo "$exe: no import table found" >&2; status=1; continue; }
  while read -r dll; do
    if ! grep -qiE "$system_dlls" <<<"$dll"; then
      echo "$exe imports $dll, which is not a Windows system DLL" >&2
      status=1
    fi
  done <<<"$imports"
  echo "$exe imports: $(tr '\n' ' ' <<<"$imports")"
done
exit $status
