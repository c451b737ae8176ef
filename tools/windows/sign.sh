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
#   PFXPACK_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (or several,
#                               separated by blanks, tried in turn)
#   PFXPACK_SIGN_NO_TIMESTAMP=1 signs without a time stamp, which is
#                               refused otherwise
#
# The password never stands on a command line, where any user of the
# machine could read it: osslsigncode reads it from a file descriptor
# (-readpass). Afterwards, osslsigncode remove-signature must give back
# UNSIGNED byte for byte, so that anyone can check a signed download
# against a rebuild (README, "checking a download").
#
# SIGNED is written through a temporary file beside it and renamed into
# place only once all of this holds: a failure leaves SIGNED as it was.
# SIGNED may not be UNSIGNED itself (by any name or link), and UNSIGNED
# may not be signed already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

[[ $# -eq 2 ]] || { sed -n '2,16s/^# \{0,1\}//p' "$0" >&2; exit 2; }
unsigned=$1 signed=$2
[[ -f $unsigned ]] || { echo "no $unsigned" >&2; exit 1; }
# The same file under another name, through a link or a hard link: -ef
# compares device and inode.
if [[ $unsigned -ef $signed ]]; then
  echo "$signed is $unsigned itself: give the signed exe another file" >&2
  exit 1
fi
work=$(mktemp -d)
out=""
trap 'rm -rf "$work" ${out:+"$out"}' EXIT
if osslsigncode extract-signature -in "$unsigned" -out "$work/signature" >/dev/null 2>&1; then
  echo "$unsigned is signed already: sign the exe that the build made" >&2
  exit 1
fi
# A signature without a time stamp stops verifying when the certificate
# expires (or is revoked), which is within a few years at most.
timestamp_urls=${PFXPACK_SIGN_TIMESTAMP_URL:-}
if [[ -z ${timestamp_urls//[[:space:]]/} ]]; then
  if [[ ${PFXPACK_SIGN_NO_TIMESTAMP:-} != 1 ]]; then
    echo "no time-stamp server (PFXPACK_SIGN_TIMESTAMP_URL): a signature without a time stamp" >&2
    echo "stops verifying when the signing certificate expires. Set PFXPACK_SIGN_NO_TIMESTAMP=1" >&2
    echo "to sign without one all the same." >&2
    exit 1
  fi
  echo "WARNING: signing WITHOUT A TIME STAMP: the signature of $signed stops verifying" >&2
  echo "WARNING: when the signing certificate expires." >&2
fi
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

# The temporary output beside SIGNED, so that the rename stays in one file
# system; osslsigncode writes only a file that does not exist yet.
out=$(mktemp -d "$(dirname "$signed")/.sign-XXXXXX")

# The PKCS#12 file may use the legacy algorithms (RC2, triple DES) that
# pfxpack itself writes; osslsigncode before 2.6 does not load OpenSSL's
# legacy provider by itself.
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
for url in $timestamp_urls; do
  timestamp+=(-ts "$url")
done
OPENSSL_CONF="$work/openssl.cnf" quietly osslsigncode sign -pkcs12 "$PFXPACK_SIGN_P12" \
  -readpass /dev/fd/8 -h sha256 -n pfxpack "${timestamp[@]}" -in "$unsigned" \
  -out "$out/signed.exe" || { echo "osslsigncode could not sign $unsigned" >&2; exit 1; }
exec 8<&-

quietly osslsigncode remove-signature -in "$out/signed.exe" -out "$work/back.exe"
cmp -s "$work/back.exe" "$unsigned" || {
  echo "removing the signature from the signed $unsigned does not give it back byte for byte" >&2
  echo "(an unsigned exe must be a multiple of 8 bytes long and carry its PE checksum)" >&2
  exit 1
}
mv -f "$out/signed.exe" "$signed"
echo "signed $signed with $(osslsigncode --version | sed -n '1s/,.*//p')"
