#!/usr/bin/env bash
# Installs, on Debian 12 or 13, the packages one purpose needs and the
# machine lacks. Safe to run again: it only calls apt-get when a package is
# missing. Every name below exists on both releases: where a program's
# package carries a version (Java, clang's runtime), the versionless name
# Debian keeps for the release's default is used instead.
#
#   tools/install-deps.sh PURPOSE... [PACKAGE...]
#
# Purposes (each includes the ones it builds on):
#   run         build and start the program (./run.sh)
#   test        the whole test suite (./test.sh, tools/sanitize.sh)
#   ci          everything .ci/run does: test, packaging, Windows check, fuzz
#   package     the Debian package (README, tools/check-package.sh)
#   fuzz        the libFuzzer targets (fuzz/run.sh)
#   bench       benchmarks and start-up measurement (bench.sh, tools/measure-startup.sh)
#   screenshot  the README picture of the window (tools/screenshot.sh)
#   windows     the Windows program, cross-built and signed
#               (tools/windows/build.sh, package.sh, sign.sh)
#   windows-test  that program under Wine (tools/windows/test.sh)
# Any other word is taken as one more Debian package.
#
# As root it runs apt-get itself, otherwise through sudo. Without either it
# names the missing packages and stops with status 1. apt-get waits up to
# five minutes for the package lock when another installation holds it.
set -euo pipefail

# Compiler, CMake, Qt 5 Widgets and OpenSSL development files, and git for
# the window's revision label.
run_packages=(
  build-essential cmake
  libssl-dev
  qtbase5-dev qtbase5-dev-tools
  git
)
test_packages=(
  "${run_packages[@]}"
  libgtest-dev
  # Makes the test inputs and reads the output back.
  openssl
  # The window in a real X server (tests/gui): Xvfb, typing, the keymap,
  # and Xlib for the window-manager close.
  xvfb xdotool x11-xserver-utils libx11-dev
  # The desktop entry, AppStream metainfo and man page checks.
  desktop-file-utils appstream scdoc man-db
  # What a screen reader reads of the real window: the AT-SPI registry on
  # a private D-Bus session, read from Python through GObject introspection.
  at-spi2-core dbus gir1.2-atspi-2.0 python3-gi
  # locale-gen and glibc's translated messages: file failures are checked
  # to stay in English under a German locale.
  locales
  # Interoperability consumers (tests/interop): Python's cryptography,
  # GnuTLS certtool, NSS pk12util/certutil, Java keytool (OpenJDK 17 on
  # Debian 12, 21 on Debian 13).
  python3 python3-cryptography gnutls-bin libnss3-tools default-jre-headless
  # ACME renewals on loopback (tests/renewal): the test server and two
  # clients, whose hooks run pfxpack-cli.
  pebble certbot dehydrated
)
# The release's default clang and the sanitizer and libFuzzer runtimes of
# that same clang (14 on Debian 12, 19 on Debian 13).
fuzz_packages=(
  "${run_packages[@]}"
  clang libclang-rt-dev
)
# The Debian packages (debian/, dpkg-buildpackage; dpkg-dev comes with
# build-essential), their man pages from scdoc, and the checks of
# tools/check-package.sh: lintian, the desktop entry, the AppStream
# metainfo, man and lexgrog.
package_packages=(
  "${run_packages[@]}"
  debhelper scdoc
  lintian desktop-file-utils appstream man-db
)
ci_packages=(
  "${test_packages[@]}"
  "${fuzz_packages[@]}"
  "${package_packages[@]}"
)
bench_packages=(
  "${run_packages[@]}"
  libbenchmark-dev
  xvfb libx11-dev
  # Whole processes side by side: pfxpack-cli against openssl pkcs12.
  hyperfine openssl
)
# MinGW-w64 with the posix thread model; perl and python3 for the
# configure scripts of OpenSSL and Qt; xz-utils for Qt's tarball; Google
# Test's sources (/usr/src/googletest) to build it for Windows;
# osslsigncode signs the exe with Authenticode (sign.sh; Debian 12 has 2.5,
# its backports 2.9).
windows_packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  cmake make perl python3 xz-utils git googletest osslsigncode
)
# xclip reads a message box's text that Wine put on the clipboard,
# xmodmap binds the password's non-ASCII keys, import takes screenshots.
windows_test_packages=(
  "${windows_packages[@]}"
  wine wine64 xvfb xdotool x11-utils x11-xserver-utils xclip imagemagick openssl
)
screenshot_packages=(
  "${run_packages[@]}"
  xvfb xdotool imagemagick
)

usage() {
  sed -n '8,25s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

[[ $# -gt 0 ]] || usage
wanted=()
for word in "$@"; do
  case $word in
    run) wanted+=("${run_packages[@]}") ;;
    test) wanted+=("${test_packages[@]}") ;;
    ci) wanted+=("${ci_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    bench) wanted+=("${bench_packages[@]}") ;;
    screenshot) wanted+=("${screenshot_packages[@]}") ;;
    windows) wanted+=("${windows_packages[@]}") ;;
    windows-test) wanted+=("${windows_test_packages[@]}") ;;
    -h | --help) usage ;;
    *) wanted+=("$word") ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if [[ " ${missing[*]-} " == *" $p "* ]]; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -gt 0 ]] || exit 0

# Says why nothing was installed, names the missing packages and stops;
# advice, if given, follows.
cannot_install() {
  {
    echo "$1"
    echo "These Debian packages are missing:"
    echo "  ${missing[*]}"
    if [[ -n ${2:-} ]]; then
      echo "$2"
    fi
  } >&2
  exit 1
}

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 ||
    cannot_install "Not running as root, and sudo is not installed." \
      "Install them as root, e.g.:
  apt-get install --no-install-recommends ${missing[*]}"
  as_root=(sudo)
fi
# apt-get runs as root here (directly or through sudo): when it fails, the
# cause is its own, and it has printed it.
apt_failed="Once apt-get's complaint above is resolved, run this again."
# Another installation may hold the package lock: wait for it.
apt_options=(-o DPkg::Lock::Timeout=300)

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# sudo drops the environment; hand it the one setting apt needs.
if [[ ${#as_root[@]} -gt 0 ]]; then
  as_root+=(env DEBIAN_FRONTEND=noninteractive)
fi
"${as_root[@]}" apt-get "${apt_options[@]}" update -qq ||
  cannot_install "apt-get update failed." "$apt_failed"
# No recommends: qt5-gtk-platformtheme would swap Qt's own file dialog
# for a native one.
"${as_root[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends \
  "${missing[@]}" ||
  cannot_install "apt-get install failed." "$apt_failed"
