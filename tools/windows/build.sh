#!/usr/bin/env bash
# Builds the Windows programs, build-windows/pfxpack.exe (the window) and
# build-windows/pfxpack-cli.exe (the console program): each one statically
# linked executable, cross-compiled with Debian's MinGW-w64 against a
# static OpenSSL and a static Qt built from Debian's sources.
#
# The first run on a machine builds those two into a cache folder outside
# the checkout (see build-deps.sh; the better part of an hour or more on two
# busy cores); later runs reuse them. Run as root on Debian 12, or as a user
# who may sudo apt-get.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

stage packages
"$root/tools/install-deps.sh" windows
stage_end

stage "OpenSSL and Qt"
# PFXPACK_WINDOWS_DEPS may name trees that build-deps.sh made earlier (a
# copy elsewhere, as check-reproducible.sh uses); otherwise they are built
# or found in the cache.
if [[ -n ${PFXPACK_WINDOWS_DEPS:-} ]]; then
  deps=$PFXPACK_WINDOWS_DEPS
  [[ -f $deps/bom/sources ]] || { echo "$deps holds no finished dependencies" >&2; exit 1; }
else
  deps=$("$here/build-deps.sh" | tail -n 1)
fi
export PFXPACK_WINDOWS_DEPS=$deps
stage_end

# Google Test from Debian's sources, built once with the same toolchain,
# under the cache's lock (as build-deps.sh builds): two builds that waited
# together for the dependencies would otherwise build it in the same folder
# at once. It is built in a folder of its own and renamed into place, so
# that a half-built tree is never taken for a finished one.
stage googletest
gtest_key=$( {
  dpkg-query -W -f='${Version}\n' googletest
  x86_64-w64-mingw32-g++-posix -dumpfullversion
  cat "$here/toolchain.cmake"
} | sha256sum | cut -c1-16)
gtest="$windows_cache/googletest-$gtest_key"
build_googletest() {
  local tmp status=0
  tmp=$(mktemp -d "$windows_cache/googletest-build-XXXX")
  quietly cmake -S /usr/src/googletest -B "$tmp/build" -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" &&
    quietly cmake --build "$tmp/build" --parallel "$jobs" &&
    quietly cmake --install "$tmp/build" --prefix "$tmp/install" &&
    touch "$tmp/install/.done" &&
    rm -rf "$gtest" &&
    mv "$tmp/install" "$gtest" || status=$?
  rm -rf "$tmp"
  return "$status"
}
if [[ ! -f $gtest/.done ]]; then
  mkdir -p "$windows_cache"
  (
    exec 9>"$windows_cache/lock"
    flock 9
    # Another build may have finished it while this one waited.
    [[ -f $gtest/.done ]] || build_googletest
  )
fi
stage_end

stage "configure pfxpack"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$windows_build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
  -DPFXPACK_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$gtest/lib/cmake/GTest" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$windows_build" \
  "${launcher[@]}" | { grep -v '^-- ' || true; }
stage_end

stage "build pfxpack.exe and pfxpack-cli.exe"
cmake --build "$windows_build" --parallel "$jobs" --target pfxpack pfxpack-cli
stage_end

stage "check imports"
"$here/check-imports.sh" "$windows_build/pfxpack.exe" "$windows_build/pfxpack-cli.exe"
stage_end

echo
for exe in "$windows_build/pfxpack.exe" "$windows_build/pfxpack-cli.exe"; do
  echo "Built $exe ($(stat -c %s "$exe") bytes)"
done
echo "Dependencies: $deps"
print_stages
