#!/usr/bin/env bash
# Rebuilds the seed corpora under fuzz/corpus/ from the test fixtures.
# The seeds are committed; fuzz/run.sh does not need this script.
set -euo pipefail
cd "$(dirname "$0")"
td=../tests/testdata
rm -rf corpus
mkdir -p corpus/{pem,certificate,pkcs1,ec_key,pkcs8,legacy_pem,encrypted_pkcs8,pipeline}

# FuzzedDataProvider::ConsumeRandomLengthString ends a string at a backslash
# followed by any other byte; the targets read their strings that way.
field() { printf '%s\\\n' "$1"; }

cp "$td/x509/leaf-rsa2048.pem" corpus/pem/cert.pem
cp "$td/keys/ec-p256.pem" corpus/pem/ec-with-parameters.pem
cp "$td/encrypted/rsa-aes128.pem" corpus/pem/legacy-encrypted.pem

for c in leaf-rsa2048 ec-p256 ec-p521 dsa ed25519; do
  openssl x509 -in "$td/x509/$c.pem" -outform DER -out "corpus/certificate/$c.der"
done
openssl rsa -in "$td/keys/rsa3prime.pem" -traditional -outform DER -out corpus/pkcs1/rsa3prime.der 2>/dev/null
openssl ec -in "$td/keys/ec-p384.pem" -outform DER -out corpus/ec_key/p384.der 2>/dev/null
openssl pkey -in "$td/keys/rsa3prime-pkcs8.pem" -outform DER -out corpus/pkcs8/rsa3prime.der
openssl pkey -in "$td/keys/ec-p256-pkcs8.pem" -outform DER -out corpus/pkcs8/p256.der

for k in rsa-aes128 rsa-des ec-des3; do
  { field pfxpack-test; cat "$td/encrypted/$k.pem"; } >"corpus/legacy_pem/$k"
done
{ field ""; cat "$td/encrypted/ec-legacy-empty.pem"; } >corpus/legacy_pem/ec-empty
cp "$td/encrypted/pbes2-count1.der" corpus/encrypted_pkcs8/count1-raw
{ field pfxpack-test; cat "$td/encrypted/pbes2-count1.der"; } >corpus/encrypted_pkcs8/count1
{ field pfxpack-test; openssl base64 -d -in <(sed '1d;$d' "$td/encrypted/rsa-pkcs8-des3-sha1.pem"); } \
  >corpus/encrypted_pkcs8/des3-sha1

{ field pw; field "$(cat "$td/x509/ec-p256.pem")"; field "$(cat "$td/keys/ec-p256.pem")"; cat "$td/x509/ca-rsa.pem"; } \
  >corpus/pipeline/ec-p256
{ field pfxpack-test; field "$(cat "$td/encrypted/ec-cert.pem")"; field "$(cat "$td/encrypted/ec-des3.pem")"; } \
  >corpus/pipeline/legacy-ec
du -sh corpus
