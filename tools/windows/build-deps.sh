#!/usr/bin/env bash
# Builds the Windows program's dependencies once: static OpenSSL 3.0 and
# static qtbase 5.15 for x86_64-w64-mingw32, from Debian's source tarballs,
# into a cache folder outside the checkout:
#
#   $PFXPACK_WINDOWS_CACHE (default ~/.cache/pfxpack-windows)
#     sources/        the downloaded tarballs, kept: old versions disappear
#                     from the archive
#     deps-<key>/     openssl/ and qt/ install trees, <key> being a hash of
#                     everything that shapes them
#     logs/           one log a stage
#
# Prints the prefix of the finished trees on its last line of stdout.
# Needs root for apt-get when something is missing (tools/windows/build.sh
# installs the packages first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${PFXPACK_WINDOWS_CACHE:-$HOME/.cache/pfxpack-windows}
jobs=${PFXPACK_WINDOWS_JOBS:-$(nproc)}
mkdir -p "$cache/sources" "$cache/logs"
# One build at a time: a second caller waits, then finds the trees done.
exec 9>"$cache/lock"
flock 9

log() { echo "[deps] $*" >&2; }

# --- Sources ---------------------------------------------------------------
# A private apt configuration with a deb-src list of its own: the machine's
# sources stay as they are, and nothing is left behind.
download_sources() {
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/lists/partial" "$tmp/parts"
  cat >"$tmp/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
  local apt_opts=(-o "Dir::Etc::SourceList=$tmp/sources.list"
                  -o "Dir::Etc::SourceParts=$tmp/parts"
                  -o "Dir::State::Lists=$tmp/lists"
                  -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update -qq
  # The security archive has answered 404 for a .dsc whose .orig tarball was
  # there; the .orig tarball is all this build needs.
  (cd "$cache/sources" &&
    apt-get "${apt_opts[@]}" source --download-only openssl qtbase-opensource-src) ||
    log "apt-get source reported an error; checking for the tarballs"
  rm -rf "$tmp"
}

newest() { { ls "$cache/sources"/$1 2>/dev/null || true; } | sort -V | tail -n 1; }

openssl_tar=$(newest 'openssl_3.0.*.orig.tar.gz')
qt_tar=$(newest 'qtbase-opensource-src_5.15.*.orig.tar.xz')
if [[ -z $openssl_tar || -z $qt_tar ]]; then
  log "downloading the source tarballs into $cache/sources"
  download_sources
  openssl_tar=$(newest 'openssl_3.0.*.orig.tar.gz')
  qt_tar=$(newest 'qtbase-opensource-src_5.15.*.orig.tar.xz')
fi
[[ -n $openssl_tar ]] || { log "no OpenSSL 3.0 source tarball"; exit 1; }
[[ -n $qt_tar ]] || { log "no qtbase 5.15 source tarball"; exit 1; }

# --- Toolchain -------------------------------------------------------------
# Debian's MinGW-w64 has two thread models; the posix one gives std::thread
# and std::mutex. OpenSSL, Qt and the program must all use the same one, so
# a folder of plain-named links to the posix compilers serves as the cross
# prefix of both builds.
triplet=x86_64-w64-mingw32
toolbin="$cache/toolchain-bin"
mkdir -p "$toolbin"
for tool in /usr/bin/$triplet-*; do
  name=$(basename "$tool")
  case $name in
    *-posix|*-win32) continue ;;
  esac
  ln -sf "$tool" "$toolbin/$name"
done
for c in gcc g++ c++ cpp; do
  ln -sf "/usr/bin/$triplet-$c-posix" "$toolbin/$triplet-$c"
done
cross="$toolbin/$triplet-"

mingw_version="$("${cross}gcc" -dumpfullversion) $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"

# --- Recipes ---------------------------------------------------------------
# A static libcrypto carries the folders it was configured with: OPENSSLDIR
# (configuration file, certificates), ENGINESDIR and MODULESDIR. Configure
# only takes paths of the build host, which Windows would read as \root\...
# on the current drive, a folder any user may create. So the compiled-in
# values are replaced by folders under Program Files, which only an
# administrator can create; besides, no configuration file is loaded
# unless the program asks for one (no-autoload-config). no-module builds the
# legacy provider (RC2, DES) into libcrypto; no-engine drops the engine
# loader.
openssl_configure=(mingw64 no-shared no-module no-engine no-tests no-autoload-config
  --libdir=lib)
windows_openssl_dir="C:/Program Files/pfxpack"
set_windows_openssl_dirs() {
  sed -i \
    -e "s|-DOPENSSLDIR=\"\\\\\"[^\"]*\\\\\"\"|-DOPENSSLDIR=\"\\\\\"$windows_openssl_dir/ssl\\\\\"\"|" \
    -e "s|-DENGINESDIR=\"\\\\\"[^\"]*\\\\\"\"|-DENGINESDIR=\"\\\\\"$windows_openssl_dir/engines-3\\\\\"\"|" \
    -e "s|-DMODULESDIR=\"\\\\\"[^\"]*\\\\\"\"|-DMODULESDIR=\"\\\\\"$windows_openssl_dir/ossl-modules\\\\\"\"|" \
    Makefile
  # Fail here, not in a test, if the Makefile's form ever changes.
  [[ $(grep -c -- "-DOPENSSLDIR=\"\\\\\"$windows_openssl_dir/ssl" Makefile) -gt 0 ]]
  ! grep -q -- "-D[A-Z]*DIR=\"\\\\\"/" Makefile
}
build_openssl() {
  tar -xzf "$openssl_tar" -C "$work" --strip-components=1
  cd "$work"
  ./Configure "${openssl_configure[@]}" "--cross-compile-prefix=$cross" "--prefix=$prefix/openssl"
  set_windows_openssl_dirs
  make -j"$jobs" build_libs
  make install_dev
}

# Core, Gui, Widgets, the Windows platform plugin and testlib; nothing that
# reaches the network, a database or a GPU. Debian's +dfsg tarball lacks
# src/3rdparty/wintab, which the Windows plugin's tablet support needs.
qt_configure=(-opensource -confirm-license -static -release
  -xplatform win32-g++
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d -no-freetype -no-fontconfig
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent
  -no-feature-printer -no-feature-vulkan -no-feature-tabletevent
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -no-zstd)
build_qtbase() {
  tar -xJf "$qt_tar" -C "$work" --strip-components=1
  cd "$work"
  ./configure "${qt_configure[@]}" -device-option "CROSS_COMPILE=$cross" -prefix "$prefix/qt"
  make -j"$jobs"
  make install
}

key=$( {
  basename "$openssl_tar"; sha256sum <"$openssl_tar"
  basename "$qt_tar"; sha256sum <"$qt_tar"
  echo "$mingw_version"
  printf '%s\n' "${openssl_configure[@]}" "$windows_openssl_dir" "${qt_configure[@]}"
  declare -f set_windows_openssl_dirs build_openssl build_qtbase
} | sha256sum | cut -c1-16)
prefix="$cache/deps-$key"
log "sources: $(basename "$openssl_tar"), $(basename "$qt_tar"); MinGW $mingw_version"
log "prefix: $prefix"

failed() {
  tail -n 40 "$cache/logs/$1-$key.log" >&2
  log "$1 failed; the whole log is $cache/logs/$1-$key.log (its work folder is kept)"
  exit 1
}
# Each stage's cold build time, for whoever budgets the CI run.
stage_timing() { echo "$1 $2" >>"$prefix/timings"; }

# build_stage NAME: runs build_NAME once into $prefix/NAME.
build_stage() {
  local name=$1 start=$SECONDS
  [[ -f $prefix/.$name-done ]] && return
  log "building $name (log: $cache/logs/$name-$key.log)"
  mkdir -p "$prefix"
  work=$(mktemp -d "$cache/work-$name-XXXX")
  ("build_$name") >"$cache/logs/$name-$key.log" 2>&1 || failed "$name"
  rm -rf "$work"
  touch "$prefix/.$name-done"
  stage_timing "$name" $((SECONDS - start))
  log "$name done in $((SECONDS - start)) s"
}
build_stage openssl
build_stage qtbase
# Which tarballs these are, for the license texts of the Windows zip.
basename "$openssl_tar" >"$prefix/openssl-source"
basename "$qt_tar" >"$prefix/qtbase-source"

echo "$prefix"
