#!/usr/bin/env bash
# OpenSSL 3 reads our file with -legacy (RC2-40 lives in the legacy
# provider): MAC checked, the profile's algorithms reported by -info, the key
# and the certificates (leaf first, then the CA file in order) equal to the
# inputs, and the same localKeyID on the leaf and the key.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# The last error line, without the error-queue prefix and source location.
last_error() {
  sed -E 's/^[0-9A-F]+:error:[0-9A-F]+://; s/:[^:]*\.c:[0-9]+:/:/' "$1" | grep -v '^$' | tail -n1
}

observe() {
  local name=$1 p12=$2 pw=$3 legacy=-legacy
  [[ $name == *:nolegacy ]] && legacy=
  if ! openssl pkcs12 $legacy -in "$p12" -passin "pass:$pw" -info -nodes \
    -out "$WORK/dump.pem" 2>"$WORK/info"; then
    echo "refused: $(last_error "$WORK/info")"
    return
  fi
  local line
  for line in 'MAC: sha1, Iteration 1' \
    'PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048' \
    'Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048'; do
    grep -qxF "$line" "$WORK/info" || { echo "-info lacks [$line]"; return; }
  done
  [[ $(certs_hex "$WORK/dump.pem") == "$(expected_chain_hex "$name")" ]] ||
    { echo "certificates differ from the leaf and CA file"; return; }
  sed -n '/-----BEGIN PRIVATE KEY-----/,/-----END PRIVATE KEY-----/p' "$WORK/dump.pem" >"$WORK/key.pem"
  [[ $(key_hex "$WORK/key.pem") == "$(expected_key_hex "$name")" ]] ||
    { echo "private key differs from the input"; return; }
  local ids
  ids=$(grep 'localKeyID:' "$WORK/dump.pem" | sed 's/.*localKeyID://; s/ //g' | sort | uniq -c |
    sed -E 's/^ +//')
  [[ $ids == "2 $(expected_key_id "$name")" ]] ||
    { echo "localKeyID is not the leaf's SHA-1 on exactly the leaf and the key: $ids"; return; }
  echo ok
}

run_table openssl \
  "rsa2048 ok" \
  "rsa3prime ok" \
  "p224 ok" \
  "p256 ok" \
  "p384 ok" \
  "p521 ok" \
  "p256-utf8 ok" \
  "p256:badpass refused: Mac verify error: invalid password?" \
  "p256:nolegacy refused: *unsupported*RC2-40-CBC*"
