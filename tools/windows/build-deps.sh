#!/usr/bin/env bash
# Builds the Windows program's dependencies once, for x86_64-w64-mingw32
# and static: OpenSSL 3.5 and qtbase 5.15, and the libraries that Qt uses
# from the system as Debian builds it (zlib, libpng, PCRE2,
# double-conversion, HarfBuzz): the rows of libraries.tsv, each from
# Debian 13's source package (the upstream tarball and Debian's patch
# series), into a cache folder outside the checkout:
#
#   $PFXPACK_WINDOWS_CACHE (default ~/.cache/pfxpack-windows)
#     sources/        the downloaded source files, kept: old versions
#                     disappear from the archive
#     deps-<key>/     an install tree a library (libs/ holds those Qt
#                     uses), <key> being a hash of everything that shapes
#                     them; bom/ records what went in (versions, file
#                     hashes, patches) for the bill of materials
#     logs/           one log a stage
#
# Each library is the newest version that Debian 13 offers (security
# updates included) whose files Debian serves with the hashes of its signed
# index. Where a newer version is listed but its files cannot be
# downloaded, the build says so and the bill of materials names it beside
# the one built. Where no version's files can all be downloaded, the newest
# upstream tarball is built alone (never an older version with its
# patches), and the build says so too.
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
# Debian 13's source packages, whatever release this machine runs: Debian
# 13 carries the maintained lines (OpenSSL 3.5, Qt 5.15.15).
release=trixie
# A private apt configuration with a deb-src list of its own, made from the
# machine's apt sources (apt-sources.py): whichever mirror or proxy serves
# this machine's packages serves the sources too, and the machine's own
# configuration stays as it is. Its package lists are kept in the cache, so
# a later run only fetches what changed.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
: >"$apt_dir/sources.list"
rm -f "$apt_dir/parts/"*
python3 "$here/apt-sources.py" --optional "$release-updates" \
  ${host_release:+--same-mirror "$host_release=$release"} "$apt_dir/parts/debian.sources" \
  "$release" "$release-updates" "$release-security"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root")
mkdir -p "$apt_dir/cache"
log "reading Debian $release's source package lists"
apt-get "${apt_opts[@]}" update -qq

# The versions of a source package that the lists offer, newest first.
versions_newest_first() {
  local version sorted=() i
  while read -r version; do
    i=${#sorted[@]}
    while ((i > 0)) && dpkg --compare-versions "$version" gt "${sorted[i - 1]}"; do
      ((i--))
    done
    sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -u)
  printf '%s\n' "${sorted[@]}"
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
# The name of one kind of file of a version, or nothing when it is not here.
source_file() {
  local name
  name=$(sha256_lines "$cache/sources/${1}_${2#*:}.stanza" | awk -v re="$3" '$3 ~ re { print $3 }')
  [[ -n $name && -f $cache/sources/$name ]] && echo "$cache/sources/$name"
  return 0
}
dsc_file() { source_file "$1" "$2" '\.dsc$'; }
orig_file() { source_file "$1" "$2" '\.orig\.tar\.[a-z0-9]+$'; }
debian_file() { source_file "$1" "$2" '\.(debian\.tar\.[a-z0-9]+|diff\.gz)$'; }

# download_version PACKAGE VERSION: downloads the files of one version that
# are not in sources/ yet and checks every file that came; true when all
# of them are here.
download_version() {
  local package=$1 version=$2 stanza_file hash size name complete=0
  stanza_file="$cache/sources/${package}_${version#*:}.stanza"
  stanza "$package" "$version" >"$stanza_file"
  while read -r hash size name; do
    [[ -f $cache/sources/$name ]] || complete=1
  done < <(sha256_lines "$stanza_file")
  if [[ $complete -ne 0 ]]; then
    log "downloading $package $version into $cache/sources"
    (cd "$cache/sources" &&
      apt-get "${apt_opts[@]}" source -qq --download-only "$package=$version" 2>&1 | sed 's/^/  /' >&2) ||
      true
  fi
  # Every file that came must have the hash Debian's index gives it; the
  # .dsc, where it came, must list the same hashes for the files it names.
  complete=0
  while read -r hash size name; do
    if [[ ! -f $cache/sources/$name ]]; then
      complete=1
      continue
    fi
    echo "$hash  $cache/sources/$name" | sha256sum --quiet -c - ||
      { log "$name does not have the SHA-256 Debian lists for it"; exit 1; }
  done < <(sha256_lines "$stanza_file")
  local dsc
  dsc=$(dsc_file "$package" "$version")
  if [[ -n $dsc ]]; then
    diff <(sha256_lines "$stanza_file" | grep -v '\.dsc$' | sort) <(sha256_lines "$dsc" | sort) >/dev/null ||
      { log "$(basename "$dsc") lists other files than Debian's index"; exit 1; }
  fi
  return $complete
}

# fetch_source NAME PACKAGE: chooses the version of a library to build and
# records it as NAME_version, NAME_orig, NAME_debian (empty when the
# upstream tarball is built alone) and NAME_unfetched (the newest version
# listed whose files could not all be downloaded, when it is not the one
# built).
declare -A chosen=()
fetch_source() {
  local name=$1 package=$2 version versions=() unfetched=""
  mapfile -t versions < <(versions_newest_first "$package")
  [[ ${#versions[@]} -gt 0 ]] || { log "Debian $release offers no source package $package"; exit 1; }
  for version in "${versions[@]}"; do
    if download_version "$package" "$version"; then
      chosen[${name}_version]=$version
      break
    fi
    [[ -n $unfetched ]] || unfetched=$version
  done
  if [[ -z ${chosen[${name}_version]-} ]]; then
    # No version came whole: the newest one whose upstream tarball came.
    for version in "${versions[@]}"; do
      if [[ -n $(orig_file "$package" "$version") ]]; then
        chosen[${name}_version]=$version
        log "WARNING: Debian's patches of $package $version could not be downloaded; building its upstream tarball alone"
        break
      fi
    done
    [[ -n ${chosen[${name}_version]-} ]] ||
      { log "no version of $package could be downloaded (listed: ${versions[*]})"; exit 1; }
  fi
  version=${chosen[${name}_version]}
  [[ $unfetched == "$version" ]] && unfetched=""
  if [[ -n $unfetched ]]; then
    log "WARNING: Debian lists $package $unfetched, whose files could not be downloaded; building $version"
  fi
  chosen[${name}_package]=$package
  chosen[${name}_orig]=$(orig_file "$package" "$version")
  [[ -n ${chosen[${name}_orig]} ]] || { log "no upstream tarball of $package $version"; exit 1; }
  chosen[${name}_debian]=""
  [[ -n $(dsc_file "$package" "$version") ]] && chosen[${name}_debian]=$(debian_file "$package" "$version")
  chosen[${name}_unfetched]=$unfetched
}

# The libraries, in the order they are built (libraries.tsv).
mapfile -t libraries < <(awk -F '\t' '!/^#/ && NF { print $1 ":" $2 }' "$here/libraries.tsv")
for row in "${libraries[@]}"; do
  fetch_source "${row%%:*}" "${row#*:}"
done

# Patches of Debian's series that cannot apply to this tree, each with the
# reason, keyed "<library>/<patch>". A patch that fails and is not listed
# here stops the build.
declare -A patch_exceptions=()

# unpack_source TARBALL DEBIAN_TARBALL NAME: the upstream tree in the current
# folder with Debian's changes applied, as dpkg-source and the package's
# build do: a "3.0 (quilt)" package's patch series in order, or a "1.0"
# package's .diff.gz and then the series it brings, if any. Records the
# series in $prefix/bom/NAME-patches. Every file's time is set to the
# source's own date, so that nothing that reads file times (make, Qt's rcc)
# sees the day of the build.
unpack_source() {
  local tarball=$1 debian=$2 name=$3 patch options
  tar -xf "$tarball" --strip-components=1
  : >"$prefix/bom/$name-patches"
  case $debian in
    *.diff.gz) zcat "$debian" | patch -p1 -s --no-backup-if-mismatch ;;
    ?*) tar -xf "$debian" ;;
  esac
  while read -r patch options; do
    [[ -z $patch || $patch == \#* ]] && continue
    if [[ -n ${patch_exceptions[$name/$patch]-} ]]; then
      echo "skipped $patch: ${patch_exceptions[$name/$patch]}"
      echo "$patch skipped: ${patch_exceptions[$name/$patch]}" >>"$prefix/bom/$name-patches"
      continue
    fi
    # shellcheck disable=SC2086 # options such as -p0 are words
    patch -p1 ${options:-} --forward --no-backup-if-mismatch -s <"debian/patches/$patch" ||
      { echo "Debian's patch $patch does not apply"; return 1; }
    echo "$patch" >>"$prefix/bom/$name-patches"
  done < <( [[ -n $debian ]] && cat debian/patches/series 2>/dev/null || true)
  find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The source's own date: Debian's changelog entry, or the newest file of
# the upstream tarball.
source_date() {
  local tarball=$1 debian=$2
  if [[ -n $debian ]]; then
    # Whole first: dpkg-parsechangelog stops reading after the top entry,
    # and tar, cut off, would fail the pipe. A .diff.gz holds the
    # changelog as the added lines of its diff.
    local changelog
    case $debian in
      *.diff.gz) changelog=$(zcat "$debian" | awk '
        /^\+\+\+ [^ ]*\/debian\/changelog/ { on = 1; next }
        on && /^(---|\+\+\+|diff) / { on = 0 }
        on && /^\+/ { print substr($0, 2) }') ;;
      *) changelog=$(tar -xOf "$debian" debian/changelog) ;;
    esac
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
# prefix of every build. The compilers are small scripts that map the build
# folder and the install trees to fixed names (PFXPACK_PREFIX_MAP,
# PFXPACK_DEPS_MAP), so that no path of this machine reaches an object
# file: a flag given to OpenSSL's Configure would be copied into the
# library's build information with the path in it.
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
exec /usr/bin/$triplet-$c-posix \${PFXPACK_PREFIX_MAP:+"-ffile-prefix-map=\$PFXPACK_PREFIX_MAP"} \\
  \${PFXPACK_DEPS_MAP:+"-ffile-prefix-map=\$PFXPACK_DEPS_MAP"} "\$@"
SCRIPT
  chmod +x "$toolbin/$triplet-$c"
done
# The builds find the compilers on PATH by their plain names: OpenSSL
# copies the compiler's name into its build information.
cross="$triplet-"

mingw_version="$("$toolbin/${cross}gcc" -dumpfullversion) $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"

# --- Recipes ---------------------------------------------------------------
# The libraries that Qt takes from the system, as Debian builds it, go into
# one tree, libs/; each is static and built with CMake, its tests and
# programs left out. Archives are made deterministic (D): no time, owner
# or mode in them.
cmake_cross() {
  cmake -S . -B build -G "Unix Makefiles" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER="${cross}gcc" -DCMAKE_CXX_COMPILER="${cross}g++" \
    -DCMAKE_RC_COMPILER="${cross}windres" \
    -DCMAKE_AR="$toolbin/${cross}ar" -DCMAKE_RANLIB="$toolbin/${cross}ranlib" \
    -DCMAKE_C_ARCHIVE_CREATE="<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>" \
    -DCMAKE_CXX_ARCHIVE_CREATE="<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>" \
    -DCMAKE_C_ARCHIVE_FINISH="<CMAKE_RANLIB> -D <TARGET>" \
    -DCMAKE_CXX_ARCHIVE_FINISH="<CMAKE_RANLIB> -D <TARGET>" \
    -DCMAKE_FIND_ROOT_PATH="$prefix/libs;/usr/$triplet" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix/libs" "$@"
  cmake --build build --parallel "$jobs"
  cmake --install build
}
build_zlib() {
  unpack_source "$1" "$2" zlib
  # zlib's own configure and Makefile make the one static library, libz.a.
  CHOST=$triplet CC="${cross}gcc" AR="${cross}ar" ARFLAGS=rcD RANLIB="${cross}ranlib -D" \
    ./configure --static --prefix="$prefix/libs"
  make -j"$jobs" libz.a
  make install
}
build_libpng() {
  unpack_source "$1" "$2" libpng
  cmake_cross -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF \
    -DPNG_FRAMEWORK=OFF
}
build_pcre2() {
  unpack_source "$1" "$2" pcre2
  # The 16-bit library that Qt uses, with the JIT compiler as Qt's own copy.
  cmake_cross -DPCRE2_BUILD_PCRE2_8=OFF -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DBUILD_STATIC_LIBS=ON
}
build_doubleconversion() {
  unpack_source "$1" "$2" doubleconversion
  cmake_cross
}
build_harfbuzz() {
  unpack_source "$1" "$2" harfbuzz
  # The shaper alone: Qt hands it the font tables itself.
  cmake_cross -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_GOBJECT=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF \
    -DHB_HAVE_DIRECTWRITE=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF
}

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
  no-docs --libdir=lib)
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
  unpack_source "$1" "$2" openssl
  ./Configure "${openssl_configure[@]}" "--cross-compile-prefix=$cross" "--prefix=$prefix/openssl"
  set_windows_openssl_dirs
  make -j"$jobs" build_libs
  make install_dev
}

# Core, Gui, Widgets, the Windows platform plugin and testlib; nothing that
# reaches the network, a database or a GPU. Debian's +dfsg tarball lacks
# src/3rdparty/wintab, which the Windows plugin's tablet support needs.
# zlib, libpng, PCRE2 (static: PCRE2_STATIC), double-conversion and
# HarfBuzz come from libs/, as Debian's Qt takes them from the system;
# Markdown (md4c) and JPEG are left out: the program reads neither.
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
  -no-pkg-config -system-zlib -system-libpng -system-pcre -system-harfbuzz
  -system-doubleconversion -no-libmd4c -no-libjpeg -no-zstd -D PCRE2_STATIC)
build_qtbase() {
  unpack_source "$1" "$2" qtbase
  ./configure "${qt_configure[@]}" -device-option "CROSS_COMPILE=$cross" \
    -I "$prefix/libs/include" -I "$prefix/libs/include/harfbuzz" -L "$prefix/libs/lib" \
    -prefix "$windows_qt_prefix" -extprefix "$prefix/qt"
  # What configure found and which third-party code it builds in.
  cp config.summary "$prefix/bom/qtbase-config.summary"
  make -j"$jobs"
  make install
  # The static libraries name the folder of libs/ for whoever links them;
  # written relative to Qt's own, it holds wherever the trees are copied.
  find "$prefix/qt" -name '*.prl' -exec sed -i "s|$prefix/libs/lib|\$\$[QT_INSTALL_LIBS]/../../libs/lib|g" {} +
  # The versions of the third-party code built in, read from its sources.
  find src/3rdparty -name qt_attribution.json -printf '%P\n' | LC_ALL=C sort |
    while read -r f; do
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
names=("${libraries[@]%%:*}")
key=$( {
  for name in "${names[@]}"; do
    echo "$name ${chosen[${name}_version]}"
    for f in "${chosen[${name}_orig]}" "${chosen[${name}_debian]}"; do
      [[ -n $f ]] && { basename "$f"; sha256sum <"$f"; }
    done
  done
  echo "$mingw_version"
  printf '%s\n' "${openssl_configure[@]}" "$windows_openssl_dir" "${qt_configure[@]}" "$windows_qt_prefix"
  declare -p patch_exceptions
  cat "$toolbin/$triplet-gcc"
  declare -f unpack_source source_date cmake_cross set_windows_openssl_dirs build_stage
  for name in "${names[@]}"; do declare -f "build_$name"; done
} | sha256sum | cut -c1-16)
prefix="$cache/deps-$key"
for name in "${names[@]}"; do
  log "source: $name ${chosen[${name}_version]} ($(basename "${chosen[${name}_orig]}")${chosen[${name}_debian]:+, $(basename "${chosen[${name}_debian]}")})"
done
log "MinGW $mingw_version; prefix: $prefix"

for name in "${names[@]}"; do
  build_stage "$name"
done

# What went in, for the zip's license texts and its bill of materials: each
# library's Debian source package and version, its source files with their
# SHA-256 (the index stanza, from Debian's signed index), which of them were
# used, and the newer version listed whose files could not be downloaded.
{
  echo "libraries=${names[*]}"
  for name in "${names[@]}"; do
    version=${chosen[${name}_version]} unfetched=${chosen[${name}_unfetched]}
    package=${chosen[${name}_package]}
    echo "${name}_package=$package"
    echo "${name}_version=$version"
    echo "${name}_stanza=${package}_${version#*:}.stanza"
    echo "${name}_orig=$(basename "${chosen[${name}_orig]}")"
    echo "${name}_debian=${chosen[${name}_debian]:+$(basename "${chosen[${name}_debian]}")}"
    echo "${name}_unfetched=$unfetched"
    echo "${name}_unfetched_stanza=${unfetched:+${package}_${unfetched#*:}.stanza}"
    cp "$cache/sources/${package}_${version#*:}.stanza" "$prefix/bom/"
    [[ -z $unfetched ]] || cp "$cache/sources/${package}_${unfetched#*:}.stanza" "$prefix/bom/"
  done
  echo "mingw=$mingw_version"
} >"$prefix/bom/sources"

echo "$prefix"
