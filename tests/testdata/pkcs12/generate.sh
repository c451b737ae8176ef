#!/bin/sh
# Regenerates the fixtures of the PKCS#12 writer's tests with the openssl
# command line. Keys are unencrypted PKCS#8 DER;
# certificates are DER. A three-level CA (root, intermediate, issuing) signs
# one leaf per key (cert-<name>.der, key-<name>.der).
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=36500

ca() {  # name subject issuer-name
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$1.key"
  if [ "$3" = self ]; then
    openssl req -new -x509 -key "$work/$1.key" -subj "$2" -days $days -sha256 \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -outform DER -out "$1.der"
  else
    openssl req -new -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$work/$1.ext"
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$3.pem" -CAkey "$work/$3.key" \
      -CAcreateserial -days $days -sha256 -extfile "$work/$1.ext" -outform DER -out "$1.der"
  fi
  openssl x509 -inform DER -in "$1.der" -out "$work/$1.pem"
}

leaf() {  # name genpkey-args...
  name=$1
  shift
  # genpkey writes PEM as PKCS#8 but DER in the key's own format.
  openssl genpkey "$@" -out "$work/$name.key"
  openssl pkcs8 -topk8 -nocrypt -in "$work/$name.key" -outform DER -out "key-$name.der"
  openssl req -new -key "key-$name.der" -keyform DER -subj "/CN=$name.pfxpack.test" \
    -out "$work/$name.csr"
  printf 'subjectAltName=DNS:%s.pfxpack.test\nkeyUsage=critical,digitalSignature\nauthorityKeyIdentifier=keyid\n' \
    "$name" >"$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA "$work/issuing.pem" -CAkey "$work/issuing.key" \
    -CAcreateserial -days $days -sha256 -extfile "$work/$name.ext" -outform DER \
    -out "cert-$name.der"
}

ca root "/CN=pfxpack test root" self
ca intermediate "/CN=pfxpack test intermediate" root
ca issuing "/CN=pfxpack test issuing" intermediate

leaf rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048
leaf rsa3prime -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_primes:3
leaf p224 -algorithm EC -pkeyopt ec_paramgen_curve:P-224
leaf p256 -algorithm EC -pkeyopt ec_paramgen_curve:P-256
leaf p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
leaf p521 -algorithm EC -pkeyopt ec_paramgen_curve:P-521

# The whole-file known answer of the writer's test, from the fixtures above.
python3 make-known-answer.py
