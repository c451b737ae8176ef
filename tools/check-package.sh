#!/usr/bin/env bash
# Builds the Debian package the way the README tells an operator to (a fresh
# build tree, `cpack -G DEB`) and checks it with dpkg-deb: exactly the two
# programs (pfxpack-cli, and the window with its desktop entry and icon),
# Depends computed from the programs' libraries (naming the packages that
# hold Qt 5 Widgets, libcrypto and libc here), a valid desktop entry, and
# programs that start from the unpacked tree. Then it builds the package a
# second time, from a copy of the tree in another folder with another build
# folder, and requires the two .deb files to be the same bytes.
#
#   tools/check-package.sh [build dir]   (default: a temporary folder)
# The build stays quiet unless it fails, and then shows all it printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

./tools/install-deps.sh package

# The temporary folders go on every exit, a failed one too; a build folder
# given as the argument stays.
temporary=()
trap 'rm -rf "${temporary[@]}"' EXIT
scratch=${1:-}
if [[ -z $scratch ]]; then
  scratch=$(mktemp -d)
  temporary+=("$scratch")
fi
prefix=$(mktemp -d)
temporary+=("$prefix")
root=$(mktemp -d)
temporary+=("$root")

# The package's file times are the commit's (CPack reads SOURCE_DATE_EPOCH).
use_commit_time

# package SOURCE BUILD: configures, builds and packs SOURCE in BUILD.
package() {
  quietly cmake -S "$1" -B "$2" -DPFXPACK_BUILD_TESTS=OFF
  quietly cmake --build "$2" --parallel "$jobs"
  (cd "$2" && quietly cpack -G DEB)
}
package . "$scratch"

debs=("$scratch"/pfxpack_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one pfxpack_*.deb in $scratch"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The window, its menu entry and icon are part of the package whenever the
# window is part of the tree; the command-line program whenever cli/ is.
with_program=false
[[ -f app/CMakeLists.txt ]] && with_program=true
with_cli=false
[[ -f cli/CMakeLists.txt ]] && with_cli=true

expected=()
$with_program && expected+=(./usr/bin/pfxpack ./usr/share/applications/pfxpack.desktop
  ./usr/share/icons/hicolor/scalable/apps/pfxpack.svg)
$with_cli && expected+=(./usr/bin/pfxpack-cli)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[[ $files == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
  fail "file list is not exactly ${expected[*]}: $(echo "$files" | tr '\n' ' ')"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == pfxpack ]] || fail "Package is $(field Package)"
[[ $(field Section) == utils ]] || fail "Section is $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
if $with_program; then
  # Depends must name the package that holds each library the program
  # needs, as installed here: libqt5widgets5 and libssl3 (for libcrypto) on
  # Debian 12, libqt5widgets5t64 and libssl3t64 on Debian 13, renamed there
  # for 64-bit time_t.
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for soname in libQt5Widgets.so.5 libcrypto.so.3 libc.so.6; do
    owner=$(dpkg-query -S "*/$multiarch/$soname" 2>/dev/null |
      sed -n 's/^\([^:,]*\)[^ ]*: \/.*/\1/p' | sort -u)
    if [[ -z $owner || $owner == *$'\n'* ]]; then
      fail "not one installed package holds $multiarch/$soname: ${owner//$'\n'/ }"
      continue
    fi
    grep -Eq "(^|, )$owner( |,|$)" <<<"$depends" || fail "Depends lacks $owner ($soname)"
  done
fi

# `cmake --install` lays out the same files under any prefix.
quietly cmake --install "$scratch" --prefix "$prefix"
installed=$(cd "$prefix" && find . -type f | sort)
[[ $installed == "$(printf '%s\n' "${expected[@]}" | sed 's|^\./usr/|./|' | sort)" ]] ||
  fail "cmake --install wrote: $(echo "$installed" | tr '\n' ' ')"

dpkg-deb -x "$deb" "$root"
if $with_cli; then
  cli_version=$("$root/usr/bin/pfxpack-cli" --version) || fail "installed pfxpack-cli --version failed"
  [[ $cli_version == "pfxpack-cli $(field Version)"$'\n'OpenSSL* ]] ||
    fail "installed pfxpack-cli --version printed: $cli_version"
fi
if $with_program; then
  desktop-file-validate "$root/usr/share/applications/pfxpack.desktop" || fail "desktop entry invalid"
  # The window stays up until closed: still running after a few seconds
  # (timeout's 124) means it started.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/pfxpack" || status=$?
  [[ $status -eq 124 ]] || fail "installed pfxpack exited with status $status at start"
else
  echo "app/ is not in this tree: the package holds no program; binary and Depends not checked"
fi

# Reproducible: the same sources in another folder, built in another build
# folder, give the same package.
elsewhere=$(mktemp -d)
temporary+=("$elsewhere")
# A clone at the same commit (the program names its commit), with this
# tree's files, changed or new, laid over it.
copy="$elsewhere/some/other/pfxpack-copy"
mkdir -p "$(dirname "$copy")"
git clone -q --no-hardlinks . "$copy"
git -C "$copy" checkout -q "$(git rev-parse HEAD)"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"
git ls-files -z --deleted | (cd "$copy" && xargs -0 -r rm -f --)
package "$copy" "$elsewhere/build"
again=("$elsewhere"/build/pfxpack_*.deb)
if cmp -s "$deb" "${again[0]}"; then
  echo "reproducible: the package built in a second folder is the same ($(sha256sum <"$deb" | cut -c1-16))"
else
  fail "the package built in $elsewhere differs from $deb"
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$deb" "${again[0]}" | head -n 60 || true
  fi
fi

[[ $failures -eq 0 ]] && echo "package check passed"
[[ $failures -eq 0 ]]
