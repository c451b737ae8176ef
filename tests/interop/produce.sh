#!/usr/bin/env bash
# Writes the files the consumer checks read: for every file case, our
# PKCS#12 (through the p12_export driver, i.e. convertPEMtoP12) and a
# reference written by `openssl pkcs12 -export -legacy` from the same inputs.
#
#   produce.sh <p12_export> <data dir> <out dir>
set -euo pipefail
driver=$1
export INTEROP_DATA=$2 INTEROP_OUT=$3
source "$(dirname "$0")/lib.sh"

rm -rf "$OUT"
mkdir -p "$OUT"
for c in "${FILE_CASES[@]}"; do
  fx=$(case_fixture "$c")
  pw=$(case_password "$c")
  "$driver" "$DATA/$fx.crt.pem" "$DATA/$fx.key.pem" "$DATA/ca.pem" "$OUT/$c.p12" "$pw"
  openssl pkcs12 -export -legacy -in "$DATA/$fx.crt.pem" -inkey "$DATA/$fx.key.pem" \
    -certfile "$DATA/ca.pem" -passout "pass:$pw" -out "$OUT/$c.ref.p12"
  echo "wrote $c.p12 and $c.ref.p12"
done
