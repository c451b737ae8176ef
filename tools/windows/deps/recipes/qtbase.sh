# shellcheck shell=bash
# The recipe of qtbase (sourced by build-deps.sh): build_qtbase TARBALL
# DEBIAN_TARBALL builds it into $prefix.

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
