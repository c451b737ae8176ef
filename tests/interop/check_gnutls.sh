#!/usr/bin/env bash
# GnuTLS: `certtool --p12-info` checks the MAC, decrypts every bag and
# prints the certificates (compared with the leaf and the CA file, in order)
# and the localKeyId of the leaf and the key; `certtool --key-info` loads the
# private key out of the file (compared with the input key).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

observe() {
  local name=$1 p12=$2 pw=$3
  if ! certtool --p12-info --inder --infile "$p12" --password "$pw" >"$WORK/info" 2>"$WORK/err"; then
    echo "refused: $(head -n1 "$WORK/err")"
    return
  fi
  local line
  for line in 'MAC: SHA1 (1.3.14.3.2.26)' 'Cipher: RC2-40' \
    'Schema: PKCS12-3DES-SHA1 (1.2.840.113549.1.12.1.3)'; do
    grep -qF "$line" "$WORK/info" || { echo "--p12-info lacks [$line]"; return; }
  done
  [[ $(certs_hex "$WORK/info") == "$(expected_chain_hex "$name")" ]] ||
    { echo "certificates differ from the leaf and CA file"; return; }
  local ids
  ids=$(grep 'Key ID:' "$WORK/info" | sed 's/.*Key ID://; s/[ :\t]//g' | sort | uniq -c |
    sed -E 's/^ +//')
  [[ $ids == "2 $(expected_key_id "$name")" ]] ||
    { echo "Key ID is not the leaf's SHA-1 on exactly the leaf and the key: $ids"; return; }

  if ! certtool --key-info --inder --infile "$p12" --password "$pw" \
    --outfile "$WORK/key.pem" 2>"$WORK/err" >/dev/null; then
    echo "key refused: $(grep -v 'Encrypted structure detected' "$WORK/err" | head -n1)"
    return
  fi
  if [[ $(key_hex "$WORK/key.pem") != "$(expected_key_hex "$name")" ]]; then
    # Say what is wrong with the loaded key, in OpenSSL's words.
    openssl pkey -in "$WORK/key.pem" -check -noout >/dev/null 2>"$WORK/check" || true
    echo "loaded key differs from the input;" \
      "$(grep -o 'routines:[^:]*:[^:]*' "$WORK/check" | head -n1)"
    return
  fi
  echo ok
}

# GnuTLS keeps two primes of an RSA key and drops the others, so the
# 3-prime key it loads is not a valid key (n != p*q).
run_table gnutls \
  "rsa2048 ok" \
  "rsa3prime loaded key differs from the input;*n does not equal p q" \
  "p224 ok" \
  "p256 ok" \
  "p384 ok" \
  "p521 ok" \
  "p256-utf8 ok" \
  "p256:badpass refused: verify_mac: The Message Authentication Code verification failed."
