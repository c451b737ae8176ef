#!/usr/bin/env bash
# Regenerates the certificate and plain-key fixtures under x509/ and keys/,
# used by the PEM, X.509, key reader, key dispatch and conversion tests.
# Needs openssl (3.x). The outputs are committed; the test suite never runs
# this script. Regenerating gives new keys: tests compare a key with its own
# certificate, never with fixed values.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
days=36500

# keys/: every plain key form the readers take, and some they refuse.
openssl genrsa -traditional -out keys/rsa2048.pem 2048
openssl pkcs8 -topk8 -nocrypt -in keys/rsa2048.pem -out keys/rsa2048-pkcs8.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 \
  -out keys/rsa3prime-pkcs8.pem
openssl rsa -in keys/rsa3prime-pkcs8.pem -traditional -out keys/rsa3prime.pem
# ecparam -genkey writes an EC PARAMETERS block in front of the key.
for c in secp224r1:p224 prime256v1:p256 secp384r1:p384 secp521r1:p521 secp256k1:secp256k1; do
  openssl ecparam -name "${c%%:*}" -genkey -out "keys/ec-${c##*:}.pem"
done
openssl pkcs8 -topk8 -nocrypt -in keys/ec-p256.pem -out keys/ec-p256-pkcs8.pem
openssl ec -in keys/ec-p256.pem -param_enc explicit -out keys/ec-p256-explicit.pem
openssl dsaparam -genkey -noout -out keys/dsa-pkcs8.pem 1024
openssl pkey -in keys/dsa-pkcs8.pem -traditional -out keys/dsa.pem
openssl genpkey -algorithm ED25519 -out keys/ed25519-pkcs8.pem
openssl genrsa -traditional -out keys/ca-rsa.pem 2048

# x509/: a CA and a leaf it issued with the extensions real CAs use, one
# certificate per key above, and certificates whose keys the parser refuses
# or accepts unread.
openssl req -x509 -new -key keys/ca-rsa.pem -subj "/C=DE/O=pfxpack test/CN=pfxpack test CA" \
  -days "$days" -out x509/ca-rsa.pem \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:1" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "nameConstraints=permitted;DNS:example.com,permitted;IP:10.0.0.0/255.0.0.0"
openssl req -new -key keys/rsa2048.pem -subj "/CN=leaf.example.com/O=pfxpack test" \
  -out "$tmp/leaf.csr"
cat >"$tmp/leaf.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always,issuer:always
subjectAltName=DNS:leaf.example.com,DNS:*.example.com,IP:10.0.0.1,IP:2001:db8::1,email:ops@example.com,URI:https://example.com/,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:ops@example.com,dirName:leaf_dir
certificatePolicies=2.23.140.1.2.1,@policy
crlDistributionPoints=URI:http://crl.example.com/ca.crl
authorityInfoAccess=OCSP;URI:http://ocsp.example.com/,caIssuers;URI:http://ca.example.com/ca.crt
[leaf_dir]
CN=directory name
[policy]
policyIdentifier=1.3.6.1.4.1.99999.1
CPS.1=https://example.com/cps
userNotice.1=@notice
[notice]
explicitText=pfxpack test policy
EXT
openssl x509 -req -in "$tmp/leaf.csr" -CA x509/ca-rsa.pem -CAkey keys/ca-rsa.pem \
  -set_serial 0x00ff01 -days "$days" -extfile "$tmp/leaf.ext" -out x509/leaf-rsa2048.pem
# Without an extension file openssl x509 -req writes a version 1 certificate.
openssl x509 -req -in "$tmp/leaf.csr" -CA x509/ca-rsa.pem -CAkey keys/ca-rsa.pem \
  -set_serial 2 -days "$days" -out x509/leaf-rsa2048-v1.pem
openssl req -x509 -new -key keys/rsa3prime.pem -subj /CN=rsa3prime -days "$days" \
  -out x509/rsa3prime.pem
for c in p224 p256 p384 p521 secp256k1; do
  openssl req -x509 -new -key "keys/ec-$c.pem" -subj "/CN=ec-$c" -days "$days" \
    -addext "subjectAltName=DNS:ec-$c.example.com" -out "x509/ec-$c.pem"
done
openssl req -x509 -new -key keys/dsa-pkcs8.pem -subj /CN=dsa -days "$days" -out x509/dsa.pem
openssl req -x509 -new -key keys/ed25519-pkcs8.pem -subj /CN=ed25519 -days "$days" \
  -out x509/ed25519.pem
# A certificate with a value under each IMPLICIT tag the parser checks: a
# registeredID in subjectAltName ([8] OBJECT IDENTIFIER), an authority
# serial ([2] INTEGER, the certificate's own 7F0102) and CRL reasons ([1]
# BIT STRING 05 60). The X.509 tests alter those bytes in place.
cat >"$tmp/implicit.cnf" <<'EXT'
[req]
distinguished_name=dn
[dn]
[v3]
subjectAltName=DNS:implicit.example.com,RID:1.2.3.4
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always,issuer:always
crlDistributionPoints=crldp
[crldp]
fullname=URI:http://crl.example.com/ca.crl
reasons=keyCompromise,CACompromise
EXT
openssl req -x509 -new -key keys/ec-p256.pem -subj /CN=implicit-fields -days "$days" \
  -set_serial 0x7f0102 -config "$tmp/implicit.cnf" -extensions v3 -out x509/implicit-fields.pem
