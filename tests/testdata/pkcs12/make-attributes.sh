#!/bin/sh
# Writes attributes-<case>.p12: what `openssl pkcs12 -export -legacy -name
# -CSP` makes of cert-p256.der and key-p256.der, with both safes left
# unencrypted (-certpbe NONE -keypbe NONE) so that a test reads each bag's
# attribute SET with the DER reader alone. The password is "pass".
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl x509 -inform DER -in cert-p256.der -out "$work/cert.pem"
openssl pkey -inform DER -in key-p256.der -out "$work/key.pem"

export LC_ALL=C.UTF-8  # -name is read as UTF-8 only in a UTF-8 locale
make() {  # case option...
  name=$1
  shift
  openssl pkcs12 -export -legacy -certpbe NONE -keypbe NONE -in "$work/cert.pem" \
    -inkey "$work/key.pem" -passout pass:pass "$@" -out "attributes-$name.p12"
}
make name -name 'pfxpack test'
make csp -CSP 'Microsoft Enhanced RSA and AES Cryptographic Provider'
make both -name web -CSP 'Microsoft Enhanced RSA and AES Cryptographic Provider'
# A long name sorts after localKeyId in the SET OF, a short CSP name first.
make sorted -name 'www.example.com, renewed on 4 January 2027' -CSP M
make non-ascii -name 'Zürich € ☃'
