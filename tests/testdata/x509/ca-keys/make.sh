#!/bin/sh
# Writes CA certificates whose public keys this program never reads: EC
# curves other than P-224 to P-521, explicit curve parameters, a compressed
# point. Each is self-signed with its own key, as a national or private
# root may be; 36500 days, so the fixtures never expire.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ca() {  # name, then the commands that leave the CA key in $work/key.pem
  name=$1
  shift
  "$@"
  openssl req -new -x509 -key "$work/key.pem" -subj "/CN=$name CA" -days 36500 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$name.pem"
}
curve() { openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$1" -out "$work/key.pem"; }
reencoded() {  # curve, then an option of openssl ec
  openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$1" -out "$work/named.pem"
  shift
  openssl ec -in "$work/named.pem" "$@" -out "$work/key.pem"
}

ca brainpoolP256r1 curve brainpoolP256r1
ca prime192v1 curve prime192v1
ca secp256k1 curve secp256k1
ca p256-explicit reencoded P-256 -param_enc explicit
ca p256-compressed reencoded P-256 -conv_form compressed

# The secp256k1 certificate with its subjectPublicKey BIT STRING (03 42 00
# 04 ...) retagged as an OCTET STRING: no longer a SubjectPublicKeyInfo,
# which a CA certificate must still be.
openssl x509 -in secp256k1.pem -outform DER -out "$work/k1.der"
python3 - "$work/k1.der" "$work/bad.der" <<'PY'
import sys
der = bytearray(open(sys.argv[1], "rb").read())
at = der.index(bytes.fromhex("03420004"))
der[at] = 0x04
open(sys.argv[2], "wb").write(der)
PY
{
  echo '-----BEGIN CERTIFICATE-----'
  base64 -w 64 "$work/bad.der"
  echo '-----END CERTIFICATE-----'
} >spki-octet-string.pem
