# shellcheck shell=bash
# The recipe of OpenSSL (sourced by build-deps.sh): build_openssl TARBALL
# DEBIAN_TARBALL builds it into $prefix.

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
