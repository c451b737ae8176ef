#!/usr/bin/env bash
# Signs a Windows program with Authenticode (SHA-256), through Debian's
# osslsigncode:
#
#   tools/windows/sign.sh UNSIGNED.exe SIGNED.exe
#
#   PFXPACK_SIGN_P12            the code-signing certificate, its key and
#                               its chain, as a PKCS#12 file
#   PFXPACK_SIGN_PASSWORD_FILE  a file holding that file's password (one
#                               line), or else
#   PFXPACK_SIGN_PASSWORD       the password itself, in the environment
#   PFXPACK_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server (or
#                               several, separated by blanks, tried in turn)
#
# The password never stands on a command line, where any user of the
# machine could read it: osslsigncode reads it from a file descriptor
# (-readpass). Afterwards, osslsigncode remove-signature must give back
# UNSIGNED byte for byte, so that anyone can check a signed download
# against a rebuild (README, "checking a download").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

[[ $# -eq 2 ]] || { sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2; }
unsigned=$1 signed=$2
[[ -f $unsigned ]] || { echo "no $unsigned" >&2; exit 1; }
[[ -n ${PFXPACK_SIGN_P12:-} && -f $PFXPACK_SIGN_P12 ]] ||
  { echo "PFXPACK_SIGN_P12 must name the code-signing PKCS#12 file" >&2; exit 1; }
if [[ -n ${PFXPACK_SIGN_PASSWORD_FILE:-} ]]; then
  exec 8<"$PFXPACK_SIGN_PASSWORD_FILE"
elif [[ -n ${PFXPACK_SIGN_PASSWORD+set} ]]; then
  # printf is bash's own: the password is in no process's arguments.
  exec 8< <(printf '%s\n' "$PFXPACK_SIGN_PASSWORD")
else
  echo "set PFXPACK_SIGN_PASSWORD_FILE or PFXPACK_SIGN_PASSWORD" >&2
  exit 1
fi

# The PKCS#12 file may use the legacy algorithms (RC2, triple DES) that
# pfxpack itself writes; osslsigncode before 2.6 does not load OpenSSL's
# legacy provider by itself.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/openssl.cnf" <<'CNF'
openssl_conf = init
[init]
providers = providers
[providers]
default = active
legacy = active
[active]
activate = 1
CNF

timestamp=()
for url in ${PFXPACK_SIGN_TIMESTAMP_URL:-}; do
  timestamp+=(-ts "$url")
done
rm -f "$signed"
OPENSSL_CONF="$work/openssl.cnf" quietly osslsigncode sign -pkcs12 "$PFXPACK_SIGN_P12" \
  -readpass /dev/fd/8 -h sha256 -n pfxpack "${timestamp[@]}" -in "$unsigned" -out "$signed" ||
  { echo "osslsigncode could not sign $unsigned" >&2; exit 1; }
exec 8<&-

quietly osslsigncode remove-signature -in "$signed" -out "$work/back.exe"
cmp -s "$work/back.exe" "$unsigned" || {
  echo "removing the signature from $signed does not give back $unsigned byte for byte" >&2
  echo "(an unsigned exe must be a multiple of 8 bytes long and carry its PE checksum)" >&2
  exit 1
}
echo "signed $signed with $(osslsigncode --version | sed -n '1s/,.*//p')"
