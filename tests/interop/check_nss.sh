#!/usr/bin/env bash
# NSS (Firefox, Thunderbird, Chromium on Linux): `pk12util -i` imports the
# file into a scratch database; `certutil -L` must then hold exactly the leaf
# and the CA certificates, the leaf as a user certificate (u,u,u), and
# `certutil -K` exactly one key, paired with the leaf. The key is exported
# again with `pk12util -o` and compared with the input key.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

observe() {
  local name=$1 p12=$2 pw=$3 db=sql:$WORK/db
  mkdir "$WORK/db"
  certutil -N -d "$db" --empty-password
  if ! pk12util -i "$p12" -d "$db" -W "$pw" >"$WORK/import" 2>&1; then
    echo "refused: $(grep -o 'SEC_ERROR_[A-Z0-9_]*' "$WORK/import" | head -n1)"
    return
  fi
  # Nickname column of `certutil -L`: everything before the trust flags.
  local nick leaf_nick=
  certutil -L -d "$db" </dev/null | sed -n -E 's/^(.*[^ ]) +([a-zA-Z]*,[a-zA-Z]*,[a-zA-Z]*) *$/\1\t\2/p' |
    cat >"$WORK/nicks"
  : >"$WORK/got"
  local leaf_hex trust
  leaf_hex=$(expected_leaf_hex "$name")
  while IFS=$'\t' read -r -u 3 nick trust; do
    local hex
    hex=$(certutil -L -d "$db" -n "$nick" -r | od -An -v -tx1 | tr -d ' \n')
    echo "$hex" >>"$WORK/got"
    if [[ $hex == "$leaf_hex" ]]; then
      leaf_nick=$nick
      [[ $trust == u,u,u ]] || { echo "leaf imported without its key (trust $trust)"; return; }
    fi
  done 3<"$WORK/nicks"
  cat "$DATA/$(case_fixture "$name").crt.pem" "$DATA/ca.pem" >"$WORK/expected.pem"
  [[ $(sort "$WORK/got") == "$(certs_hex_each "$WORK/expected.pem" | sort)" ]] ||
    { echo "certificates in the database differ from the leaf and CA file"; return; }
  local keys
  keys=$(certutil -K -d "$db" 2>/dev/null | grep '^<' || true)
  [[ $(wc -l <<<"$keys") -eq 1 && $keys == *" $leaf_nick" ]] ||
    { echo "expected one key paired with the leaf, got: $keys"; return; }
  if ! pk12util -o "$WORK/export.p12" -n "$leaf_nick" -d "$db" -W export >"$WORK/export" 2>&1; then
    echo "export refused: $(grep -o 'SEC_ERROR_[A-Z0-9_]*' "$WORK/export" | head -n1)"
    return
  fi
  openssl pkcs12 -in "$WORK/export.p12" -passin pass:export -nocerts -nodes -out "$WORK/key.pem" 2>/dev/null
  [[ $(key_hex "$WORK/key.pem") == "$(expected_key_hex "$name")" ]] ||
    { echo "imported key differs from the input"; return; }
  echo ok
}

# NSS does not import RSA keys with more than two primes. A P-224 key is
# imported and paired with its certificate, but NSS has no P-224 arithmetic
# and cannot export (or use) it.
run_table nss \
  "rsa2048 ok" \
  "rsa3prime refused: SEC_ERROR_PKCS12_UNABLE_TO_IMPORT_KEY" \
  "p224 export refused: SEC_ERROR_PKCS12_UNABLE_TO_EXPORT_KEY" \
  "p256 ok" \
  "p384 ok" \
  "p521 ok" \
  "p256-utf8 ok" \
  "p256-empty ok" \
  "p256:badpass refused: SEC_ERROR_BAD_PASSWORD"
