#!/usr/bin/env bash
# Builds the Windows program's dependencies once: static OpenSSL 3.0 and
# static qtbase 5.15 for x86_64-w64-mingw32, from Debian's source packages
# (the upstream tarball and Debian's patch series), into a cache folder
# outside the checkout:
#
#   $PFXPACK_WINDOWS_CACHE (default ~/.cache/pfxpack-windows)
#     sources/        the downloaded source files, kept: old versions
#                     disappear from the archive
#     deps-<key>/     openssl/ and qt/ install trees, <key> being a hash of
#                     everything that shapes them; bom/ records what went
#                     in (versions, file hashes, patches) for the bill of
#                     materials
#     logs/           one log a stage
#
# Always the newest version that Debian offers, security updates included.
# Where Debian's own files of that version cannot be downloaded, its
# upstream tarball is built alone (never an older version with its
# patches), and the build says so here and in the bill of materials.
#
# The libraries are reproducible: built into another cache folder, at
# another time, they come out byte for byte the same (paths mapped away by
# the compiler, time from the sources, deterministic archives).
#
# Prints the prefix of the finished trees on its last line of stdout.
# Needs root for apt-get when something is missing (tools/windows/build.sh
# installs the packages first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cache=$windows_cache
mkdir -p "$cache/sources" "$cache/logs"
# One build at a time: a second caller waits, then finds the trees done.
exec 9>"$cache/lock"
flock 9

log() { echo "[deps] $*" >&2; }

# --- Sources ---------------------------------------------------------------
# A private apt configuration with a deb-src list of its own, made from the
# machine's apt sources (apt-sources.py): whichever mirror or proxy serves
# this machine's packages serves the sources too, and the machine's own
# configuration stays as it is. Its package lists are kept in the cache, so
# a later run only fetches what changed.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
: >"$apt_dir/sources.list"
rm -f "$apt_dir/parts/"*
python3 "$here/apt-sources.py" --optional bookworm-updates "$apt_dir/parts/debian.sources" \
  bookworm bookworm-updates bookworm-security
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root")
mkdir -p "$apt_dir/cache"
log "reading Debian's source package lists"
apt-get "${apt_opts[@]}" update -qq

# The newest version of a source package that the lists offer.
newest_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
# The index stanza of one version: signed by Debian's Release file, it lists
# the SHA-256 of every file of the package, as the .dsc does.
stanza() {
  apt-cache "${apt_opts[@]}" showsrc "$1" |
    awk -v v="$2" 'BEGIN { RS = ""; ORS = "\n\n" } index($0 "\n", "\nVersion: " v "\n") { print; exit }'
}
# SHA-256 lines ("<hash> <size> <name>") of a stanza or .dsc.
sha256_lines() {
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1, $2, $3 }' "$1"
}

# fetch_source PACKAGE: downloads the newest version's files that are not
# in sources/ yet, checks them, and sets src_version, src_stanza.
fetch_source() {
  local package=$1 missing=0 hash size name
  src_version=$(newest_version "$package")
  [[ -n $src_version ]] || { log "Debian offers no source package $package"; exit 1; }
  src_stanza="$cache/sources/${package}_${src_version}.stanza"
  stanza "$package" "$src_version" >"$src_stanza"
  while read -r hash size name; do
    [[ -f $cache/sources/$name ]] || missing=1
  done < <(sha256_lines "$src_stanza")
  if [[ $missing -eq 1 ]]; then
    log "downloading $package $src_version into $cache/sources"
    # The security archive has answered 404 for the .dsc and .debian.tar.xz
    # of a version whose upstream tarball it served; what is missing is
    # dealt with below.
    (cd "$cache/sources" &&
      apt-get "${apt_opts[@]}" source --download-only "$package=$src_version") ||
      log "apt-get source reported an error; checking which files came"
  fi
  # Every file that came must have the hash Debian's index gives it; the
  # .dsc, where it came, must list the same hashes for the files it names.
  while read -r hash size name; do
    [[ -f $cache/sources/$name ]] || continue
    echo "$hash  $cache/sources/$name" | sha256sum --quiet -c - ||
      { log "$name does not have the SHA-256 Debian lists for it"; exit 1; }
  done < <(sha256_lines "$src_stanza")
  local dsc
  dsc=$(dsc_file "$package" "$src_version")
  if [[ -n $dsc ]]; then
    diff <(sha256_lines "$src_stanza" | grep -v '\.dsc$' | sort) <(sha256_lines "$dsc" | sort) >/dev/null ||
      { log "$(basename "$dsc") lists other files than Debian's index"; exit 1; }
  fi
}
# The name of one kind of file of a version, or nothing when it is not here.
source_file() {
  local name
  name=$(sha256_lines "$cache/sources/${1}_${2}.stanza" | awk -v re="$3" '$3 ~ re { print $3 }')
  [[ -n $name && -f $cache/sources/$name ]] && echo "$cache/sources/$name"
  return 0
}
dsc_file() { source_file "$1" "$2" '\.dsc$'; }
orig_file() { source_file "$1" "$2" '\.orig\.tar\.[a-z0-9]+$'; }
debian_file() { source_file "$1" "$2" '\.debian\.tar\.[a-z0-9]+$'; }

fetch_source openssl
openssl_version=$src_version
openssl_tar=$(orig_file openssl "$openssl_version")
openssl_debian=$(debian_file openssl "$openssl_version")
fetch_source qtbase-opensource-src
qt_version=$src_version
qt_tar=$(orig_file qtbase-opensource-src "$qt_version")
qt_debian=$(debian_file qtbase-opensource-src "$qt_version")
[[ -n $openssl_tar ]] || { log "no upstream tarball of OpenSSL $openssl_version"; exit 1; }
[[ -n $qt_tar ]] || { log "no upstream tarball of qtbase $qt_version"; exit 1; }
for pair in "OpenSSL $openssl_version:$openssl_debian" "qtbase $qt_version:$qt_debian"; do
  [[ -n ${pair#*:} ]] ||
    log "WARNING: Debian's patches of ${pair%%:*} could not be downloaded; building its upstream tarball alone"
done

# Patches of Debian's series that cannot apply to this tree, each with the
# reason. A patch that fails and is not listed here stops the build.
declare -A patch_exceptions=()

# unpack_source TARBALL DEBIAN_TARBALL NAME: the upstream tree in the current
# folder with Debian's patch series applied in order, as dpkg-source does
# for a "3.0 (quilt)" package; records the series in $prefix/bom/NAME-patches.
# Every file's time is set to the source's own date, so that nothing that
# reads file times (make, Qt's rcc) sees the day of the build.
unpack_source() {
  local tarball=$1 debian=$2 name=$3 patch options
  tar -xf "$tarball" --strip-components=1
  : >"$prefix/bom/$name-patches"
  if [[ -n $debian ]]; then
    tar -xf "$debian"
    while read -r patch options; do
      [[ -z $patch || $patch == \#* ]] && continue
      if [[ -n ${patch_exceptions[$patch]-} ]]; then
        echo "skipped $patch: ${patch_exceptions[$patch]}"
        echo "$patch skipped: ${patch_exceptions[$patch]}" >>"$prefix/bom/$name-patches"
        continue
      fi
      # shellcheck disable=SC2086 # options such as -p0 are words
      patch -p1 ${options:-} --forward --no-backup-if-mismatch -s <"debian/patches/$patch" ||
        { echo "Debian's patch $patch does not apply"; return 1; }
      echo "$patch" >>"$prefix/bom/$name-patches"
    done < <(cat debian/patches/series 2>/dev/null || true)
  fi
  find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The source's own date: Debian's changelog entry, or the newest file of
# the upstream tarball.
source_date() {
  local tarball=$1 debian=$2
  if [[ -n $debian ]]; then
    # Whole first: dpkg-parsechangelog stops reading after the top entry,
    # and tar, cut off, would fail the pipe.
    local changelog
    changelog=$(tar -xOf "$debian" debian/changelog)
    dpkg-parsechangelog -l - -S Timestamp <<<"$changelog"
  else
    tar -tvf "$tarball" --full-time | awk '{ print $4 "T" $5 "Z" }' | sort | tail -n 1 |
      xargs -I{} date -u -d {} +%s
  fi
}

# --- Toolchain -------------------------------------------------------------
# Debian's MinGW-w64 has two thread models; the posix one gives std::thread
# and std::mutex. OpenSSL, Qt and the program must all use the same one, so
# a folder of plain-named links to the posix compilers serves as the cross
# prefix of both builds. The compilers are small scripts that map the build
# folder to a fixed name (PFXPACK_PREFIX_MAP), so that no path of this
# machine reaches an object file: a flag given to OpenSSL's Configure would
# be copied into the library's build information with the path in it.
triplet=x86_64-w64-mingw32
toolbin="$cache/toolchain-bin"
rm -rf "$toolbin"
mkdir -p "$toolbin"
for tool in /usr/bin/$triplet-*; do
  name=$(basename "$tool")
  case $name in
    *-posix | *-win32) continue ;;
  esac
  ln -sf "$tool" "$toolbin/$name"
done
for c in gcc g++ c++ cpp; do
  rm -f "$toolbin/$triplet-$c"
  cat >"$toolbin/$triplet-$c" <<SCRIPT
#!/bin/sh
exec /usr/bin/$triplet-$c-posix \${PFXPACK_PREFIX_MAP:+"-ffile-prefix-map=\$PFXPACK_PREFIX_MAP"} "\$@"
SCRIPT
  chmod +x "$toolbin/$triplet-$c"
done
# Both builds find the compilers on PATH by their plain names: OpenSSL
# copies the compiler's name into its build information.
cross="$triplet-"

mingw_version="$("$toolbin/${cross}gcc" -dumpfullversion) $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"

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
  unpack_source "$openssl_tar" "$openssl_debian" openssl
  ./Configure "${openssl_configure[@]}" "--cross-compile-prefix=$cross" "--prefix=$prefix/openssl"
  set_windows_openssl_dirs
  make -j"$jobs" build_libs
  make install_dev
}

# Core, Gui, Widgets, the Windows platform plugin and testlib; nothing that
# reaches the network, a database or a GPU. Debian's +dfsg tarball lacks
# src/3rdparty/wintab, which the Windows plugin's tablet support needs.
# The prefix compiled into QtCore (where it would look for plugins and
# translations) is a folder under Program Files, as OpenSSL's are; the
# trees are installed into the cache (-extprefix).
windows_qt_prefix="C:/Program Files/pfxpack/qt"
qt_configure=(-opensource -confirm-license -static -release
  -xplatform win32-g++
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d -no-freetype -no-fontconfig
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent
  -no-feature-printer -no-feature-vulkan -no-feature-tabletevent
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -no-zstd)
build_qtbase() {
  unpack_source "$qt_tar" "$qt_debian" qtbase
  ./configure "${qt_configure[@]}" -device-option "CROSS_COMPILE=$cross" \
    -prefix "$windows_qt_prefix" -extprefix "$prefix/qt"
  # What configure found and which third-party code it builds in.
  cp config.summary "$prefix/bom/qtbase-config.summary"
  make -j"$jobs"
  make install
  # The versions of the third-party code built in, read from its sources.
  find src/3rdparty -name qt_attribution.json -printf '%P\n' | LC_ALL=C sort |
    while read -r f; do
      mkdir -p "$prefix/bom/qtbase-3rdparty/$(dirname "$f")"
      cp "src/3rdparty/$f" "$prefix/bom/qtbase-3rdparty/$f"
    done
  # The version headers that qt-3rdparty.tsv names; make-sbom.py stops if
  # one is missing. (Bash keeps no comment in a function's text, so this
  # one does not change the cache key; the list itself would.)
  for f in zlib/src/zlib.h libpng/png.h pcre2/src/pcre2.h harfbuzz-ng/src/hb-version.h; do
    mkdir -p "$prefix/bom/qtbase-3rdparty/$(dirname "$f")"
    cp "src/3rdparty/$f" "$prefix/bom/qtbase-3rdparty/$f"
  done
}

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

# build_stage NAME TARBALL DEBIAN_TARBALL: runs build_NAME once into
# $prefix/NAME, in a work folder that the compilers know as
# /usr/src/NAME, with the time of its sources.
build_stage() {
  local name=$1 start=$SECONDS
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
    SOURCE_DATE_EPOCH=$(source_date "$2" "$3")
    export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH
    export PFXPACK_PREFIX_MAP="$work=/usr/src/$name"
    export PATH="$toolbin:$PATH"
    umask 022
    echo "$SOURCE_DATE_EPOCH" >"$prefix/bom/$name-source-date"
    "build_$name"
  ) >"$cache/logs/$name-$key.log" 2>&1
  status=$?
  set -e
  [[ $status -eq 0 ]] || failed "$name"
  rm -rf "$work"
  touch "$prefix/.$name-done"
  stage_timing "$name" $((SECONDS - start))
  log "$name done in $((SECONDS - start)) s"
}
key=$( {
  for f in "$openssl_tar" "$openssl_debian" "$qt_tar" "$qt_debian"; do
    [[ -n $f ]] && { basename "$f"; sha256sum <"$f"; }
  done
  echo "$openssl_version $qt_version"
  echo "$mingw_version"
  printf '%s\n' "${openssl_configure[@]}" "$windows_openssl_dir" "${qt_configure[@]}" "$windows_qt_prefix"
  declare -p patch_exceptions
  cat "$toolbin/$triplet-gcc"
  declare -f set_windows_openssl_dirs unpack_source source_date build_openssl build_qtbase build_stage
} | sha256sum | cut -c1-16)
prefix="$cache/deps-$key"
log "sources: OpenSSL $openssl_version ($(basename "$openssl_tar")${openssl_debian:+, $(basename "$openssl_debian")}), qtbase $qt_version ($(basename "$qt_tar")${qt_debian:+, $(basename "$qt_debian")}); MinGW $mingw_version"
log "prefix: $prefix"

build_stage openssl "$openssl_tar" "$openssl_debian"
build_stage qtbase "$qt_tar" "$qt_debian"

# What went in, for the zip's license texts and its bill of materials: each
# package's Debian version, its source files with their SHA-256 (from
# Debian's signed index), and which of them were used.
{
  echo "openssl_version=$openssl_version"
  echo "openssl_stanza=$(basename "$cache/sources/openssl_$openssl_version.stanza")"
  echo "openssl_orig=$(basename "$openssl_tar")"
  echo "openssl_debian=${openssl_debian:+$(basename "$openssl_debian")}"
  echo "qtbase_version=$qt_version"
  echo "qtbase_stanza=$(basename "$cache/sources/qtbase-opensource-src_$qt_version.stanza")"
  echo "qtbase_orig=$(basename "$qt_tar")"
  echo "qtbase_debian=${qt_debian:+$(basename "$qt_debian")}"
  echo "mingw=$mingw_version"
} >"$prefix/bom/sources"
cp "$cache/sources/openssl_$openssl_version.stanza" \
  "$cache/sources/qtbase-opensource-src_$qt_version.stanza" "$prefix/bom/"
basename "$openssl_tar" >"$prefix/openssl-source"
basename "$qt_tar" >"$prefix/qtbase-source"

echo "$prefix"
