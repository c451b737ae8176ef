#!/usr/bin/env bash
# Java's own PKCS#12 keystore, through keytool: -list checks the MAC and
# shows one private-key entry with the whole chain (compared with the leaf and
# the CA file); -exportcert gives the leaf (compared with the input leaf);
# -importkeystore decrypts the key into a fresh keystore, whose key is
# compared with the input key.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# A short-lived JVM per call: skip the optimising compiler and the parallel
# collector, which only slow the start.
kt() { keytool -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC "$@"; }

# keytool's error line, without the local path of the file.
kt_error() { grep -m1 'keytool error:' "$1" | sed 's/^keytool error: //'; }

observe() {
  local name=$1 p12=$2 pw=$3
  local src=(-storetype PKCS12 -keystore "$p12" -storepass "$pw")
  if ! kt -list -rfc "${src[@]}" >"$WORK/list" 2>&1; then
    echo "refused: $(kt_error "$WORK/list")"
    return
  fi
  grep -qx 'Your keystore contains 1 entry' "$WORK/list" &&
    grep -qx 'Entry type: PrivateKeyEntry' "$WORK/list" ||
    { echo "not exactly one private-key entry"; return; }
  [[ $(certs_hex "$WORK/list") == "$(expected_chain_hex "$name")" ]] ||
    { echo "chain differs from the leaf and CA file"; return; }
  local alias
  alias=$(sed -n 's/^Alias name: //p' "$WORK/list")
  kt -exportcert -rfc -alias "$alias" "${src[@]}" >"$WORK/leaf.pem" 2>&1 ||
    { echo "exportcert refused: $(kt_error "$WORK/leaf.pem")"; return; }
  [[ $(certs_hex "$WORK/leaf.pem") == "$(expected_leaf_hex "$name")" ]] ||
    { echo "exported leaf differs from the input leaf"; return; }
  kt -importkeystore -noprompt -srcstoretype PKCS12 -srckeystore "$p12" -srcstorepass "$pw" \
    -deststoretype PKCS12 -destkeystore "$WORK/copy.p12" -deststorepass export \
    >"$WORK/import" 2>&1 || true
  if ! grep -q '1 entries successfully imported' "$WORK/import"; then
    echo "key refused: $(kt_error "$WORK/import")"
    return
  fi
  openssl pkcs12 -in "$WORK/copy.p12" -passin pass:export -nocerts -nodes -out "$WORK/key.pem" 2>/dev/null
  [[ $(key_hex "$WORK/key.pem") == "$(expected_key_hex "$name")" ]] ||
    { echo "key differs from the input"; return; }
  echo ok
}

# Java reads the certificates of a 3-prime RSA file but refuses its key, and
# refuses every non-ASCII password (its PBE keys are ASCII only) as if wrong.
run_table java \
  "rsa2048 ok" \
  "rsa3prime key refused: *InvalidKeyException: Invalid RSA private key" \
  "p224 ok" \
  "p256 ok" \
  "p384 ok" \
  "p521 ok" \
  "p256-utf8 refused: java.io.IOException: keystore password was incorrect" \
  "p256:badpass refused: java.io.IOException: keystore password was incorrect"
