#!/bin/sh
# Test setup: generates the German locale (de_DE.UTF-8) that the locale
# tests run under, when it is missing and this runs as root. Otherwise those
# tests skip and say why.
set -eu
if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\{0,1\}8'; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ] || ! command -v locale-gen >/dev/null 2>&1; then
  echo "de_DE.UTF-8 is missing and cannot be generated here (needs root and locales)"
  exit 0
fi
grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
locale-gen --keep-existing
