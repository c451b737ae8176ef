# shellcheck shell=bash
# The recipe of double-conversion (sourced by build-deps.sh): build_doubleconversion TARBALL
# DEBIAN_TARBALL builds it into $prefix.
build_doubleconversion() {
  unpack_source "$1" "$2" doubleconversion
  cmake_cross
}
