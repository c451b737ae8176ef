# shellcheck shell=bash
# The recipe of PCRE2 (sourced by build-deps.sh): build_pcre2 TARBALL
# DEBIAN_TARBALL builds it into $prefix.
build_pcre2() {
  unpack_source "$1" "$2" pcre2
  # The 16-bit library that Qt uses, with the JIT compiler as Qt's own copy.
  cmake_cross -DPCRE2_BUILD_PCRE2_8=OFF -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DBUILD_STATIC_LIBS=ON
}
