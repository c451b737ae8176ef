# shellcheck shell=bash
# The recipe of libpng (sourced by build-deps.sh): build_libpng TARBALL
# DEBIAN_TARBALL builds it into $prefix.
build_libpng() {
  unpack_source "$1" "$2" libpng
  cmake_cross -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF \
    -DPNG_FRAMEWORK=OFF
}
