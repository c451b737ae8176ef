# shellcheck shell=bash
# The recipe of zlib (sourced by build-deps.sh): build_zlib TARBALL
# DEBIAN_TARBALL builds it into $prefix.
build_zlib() {
  unpack_source "$1" "$2" zlib
  # zlib's own configure and Makefile make the one static library, libz.a.
  CHOST=$triplet CC="${cross}gcc" AR="${cross}ar" ARFLAGS=rcD RANLIB="${cross}ranlib -D" \
    ./configure --static --prefix="$prefix/libs"
  make -j"$jobs" libz.a
  make install
}
