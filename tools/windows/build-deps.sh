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

# The parts, one concept a file (deps/), and one recipe a library,
# deps/recipes/NAME.sh, which defines build_NAME.
source "$here/deps/debian-sources.sh"
source "$here/deps/source-tree.sh"
source "$here/deps/toolchain.sh"
source "$here/deps/cmake-cross.sh"
source "$here/deps/stage.sh"
# The libraries, in the order they are built (libraries.tsv).
mapfile -t libraries < <(awk -F '\t' '!/^#/ && NF { print $1 ":" $2 }' "$here/libraries.tsv")
names=("${libraries[@]%%:*}")
for name in "${names[@]}"; do
  source "$here/deps/recipes/$name.sh"
done

prepare_apt
for row in "${libraries[@]}"; do
  fetch_source "${row%%:*}" "${row#*:}"
done
make_toolchain

# The key: the sources, the toolchain, the configure options and the
# functions that shape the trees, by their bodies as bash prints them
# (declare -f: no comments, whatever file they are written in).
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

record_sources
echo "$prefix"
