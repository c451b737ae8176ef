#!/usr/bin/env bash
# Makes the interoperability fixtures with the openssl command line: a root
# CA, an intermediate CA and, for each key kind of the matrix, a leaf key and
# a leaf certificate issued by the intermediate. Run from this folder; the
# outputs are committed so that the suite needs no generator.
#
#   ca.pem           intermediate then root (the CA file, in that order)
#   <case>.key.pem   the leaf's private key, unencrypted
#   <case>.crt.pem   the leaf certificate
set -euo pipefail
cd "$(dirname "$0")"

days=7300
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key.pem
openssl req -x509 -new -key root.key.pem -subj "/O=pfxpack interop/CN=Interop Root CA" \
  -days "$days" -sha256 -addext basicConstraints=critical,CA:true \
  -addext keyUsage=critical,keyCertSign,cRLSign -out root.crt.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out inter.key.pem
openssl req -new -key inter.key.pem -subj "/O=pfxpack interop/CN=Interop Intermediate CA" \
  -out inter.csr
openssl x509 -req -in inter.csr -CA root.crt.pem -CAkey root.key.pem -set_serial 2 \
  -days "$days" -sha256 -out inter.crt.pem \
  -extfile <(printf 'basicConstraints=critical,CA:true,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n')
cat inter.crt.pem root.crt.pem > ca.pem

leaf() {  # <case> <genpkey arguments...>
  local name=$1
  shift
  openssl genpkey "$@" -out "$name.key.pem"
  openssl req -new -key "$name.key.pem" -subj "/O=pfxpack interop/CN=$name.interop.test" \
    -out "$name.csr"
  openssl x509 -req -in "$name.csr" -CA inter.crt.pem -CAkey inter.key.pem \
    -set_serial "0x$(openssl rand -hex 8)" -days "$days" -sha256 -out "$name.crt.pem" \
    -extfile <(printf 'basicConstraints=CA:false\nsubjectAltName=DNS:%s.interop.test\n' "$name")
}
leaf rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
leaf rsa3prime -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_primes:3
leaf p224 -algorithm EC -pkeyopt ec_paramgen_curve:P-224
leaf p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
leaf p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
leaf p521 -algorithm EC -pkeyopt ec_paramgen_curve:P-521
# Two keys in their traditional forms (PKCS#1, SEC 1), the rest PKCS#8.
for name in rsa2048 p384; do
  openssl pkey -in "$name.key.pem" -traditional -out "$name.key.tmp"
  mv "$name.key.tmp" "$name.key.pem"
done

rm -f ./*.csr root.key.pem inter.key.pem root.crt.pem inter.crt.pem
