#!/usr/bin/env bash
# Installs, on Debian 12, whatever the build, the tests and the program need
# and the machine lacks. Safe to run again: it only calls apt-get when a
# package is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl
  qtbase5-dev qtbase5-dev-tools
  libgtest-dev libbenchmark-dev
  xvfb xdotool x11-xserver-utils libx11-dev
  python3 python3-cryptography
  # Interoperability consumers (tests/interop): GnuTLS certtool, NSS
  # pk12util/certutil, Java keytool.
  gnutls-bin libnss3-tools openjdk-17-jre-headless
  # Packaging (tools/check-package.sh; dpkg-shlibdeps comes with
  # build-essential's dpkg-dev, and CPack's shlibdeps needs file) and the
  # Windows platform layer's cross-compile check (tools/check-windows.sh).
  desktop-file-utils file g++-mingw-w64-x86-64
  # The window's revision label is read from the checkout with git.
  git
)
if [[ $# -gt 0 ]]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # No recommends: qt5-gtk-platformtheme would swap Qt's own file dialog
  # for a native one.
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
