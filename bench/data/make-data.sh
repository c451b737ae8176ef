#!/usr/bin/env bash
# Makes the benchmark's inputs with the openssl command-line tool: a root and
# an intermediate CA (RSA-2048), an RSA-2048 leaf with its key in PKCS#8, a
# P-256 leaf with its key in SEC 1, and the RSA leaf's key again as
# encrypted PKCS#8 (PBES2, AES-256-CBC, 600,000 rounds of HMAC-SHA-256).
# Run from this folder; the outputs are committed.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ossl() { openssl "$@" 2>/dev/null; }

ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/root.key"
ossl req -x509 -new -key "$work/root.key" -subj "/CN=pfxpack bench root" -days 36500 \
  -addext basicConstraints=critical,CA:TRUE -out "$work/root.pem"

ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/inter.key"
ossl req -new -key "$work/inter.key" -subj "/CN=pfxpack bench intermediate" -out "$work/inter.csr"
printf 'basicConstraints=critical,CA:TRUE\n' > "$work/ca.ext"
ossl x509 -req -in "$work/inter.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -set_serial 2 -days 36500 -extfile "$work/ca.ext" -out "$work/inter.pem"

cat "$work/inter.pem" "$work/root.pem" > ca.pem

leaf() {  # name, key file
  ossl req -new -key "$2" -subj "/CN=pfxpack bench $1" -out "$work/$1.csr"
  ossl x509 -req -in "$work/$1.csr" -CA "$work/inter.pem" -CAkey "$work/inter.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 36500 -out "$1.crt"
}

ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.key
leaf rsa2048 rsa2048.key

ossl ecparam -name prime256v1 -genkey -noout -out p256.key
leaf p256 p256.key

ossl pkcs8 -topk8 -in rsa2048.key -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 600000 \
  -passout pass:pfxpack-bench -out rsa2048-pbkdf2-600k.key
