# shellcheck shell=bash
# The recipe of HarfBuzz (sourced by build-deps.sh): build_harfbuzz TARBALL
# DEBIAN_TARBALL builds it into $prefix.
build_harfbuzz() {
  unpack_source "$1" "$2" harfbuzz
  # The shaper alone: Qt hands it the font tables itself.
  cmake_cross -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_GOBJECT=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF \
    -DHB_HAVE_DIRECTWRITE=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF
}
