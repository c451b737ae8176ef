# Shared by the consumer checks (sourced): the case table, the expected
# inputs of each case, and the loop that runs a consumer over its table.
#
# Environment: INTEROP_DATA (the fixtures), INTEROP_OUT (the files written by
# produce.sh: <file case>.p12 by pfxpack, <file case>.ref.p12 by
# `openssl pkcs12 -export -legacy` from the same inputs and password).

# The tools ask on the terminal when a password is missing; never let them.
exec </dev/null

# shellcheck source=../lib/test-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test-lib.sh"

DATA=${INTEROP_DATA:?INTEROP_DATA is not set}
OUT=${INTEROP_OUT:?INTEROP_OUT is not set}

# Every scratch folder of the run lies in this one, removed on any exit, a
# failed check's too.
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

ASCII_PASSWORD='s3cret-Interop'
# Latin-1 letters and the euro sign: every character in the Basic
# Multilingual Plane, so the file's BMPString password is well defined.
UTF8_PASSWORD='pässwörd€'

# Files produce.sh writes, one per key kind, plus two with other passwords:
# non-ASCII, and empty (its BMPString is just the two-byte terminator).
FILE_CASES=(rsa2048 rsa3prime p224 p256 p384 p521 p256-utf8 p256-empty)

# A check case is a file case, optionally with a variant after a colon that
# the consumer script interprets; "<file case>:badpass" opens the file with
# the wrong password, which every consumer must refuse.
case_file() { echo "${1%%:*}"; }
case_fixture() { local f; f=$(case_file "$1"); echo "${f%%-*}"; }
case_password() {
  case $1 in
    *:badpass) echo 'not-the-password' ;;
    *-utf8) echo "$UTF8_PASSWORD" ;;
    *-empty) echo '' ;;
    *) echo "$ASCII_PASSWORD" ;;
  esac
}

# DER of each CERTIFICATE block of a PEM file, in file order, as one line
# of hex per certificate.
certs_hex_each() {
  local pem=$1 dir f
  dir=$(mktemp -d -p "$SCRATCH")
  awk -v dir="$dir" '/-----BEGIN CERTIFICATE-----/ { n++; on = 1 }
    on { print > (dir "/" sprintf("%03d", n) ".pem") }
    /-----END CERTIFICATE-----/ { on = 0 }' "$pem"
  for f in "$dir"/*.pem; do
    [[ -e $f ]] || continue
    openssl x509 -in "$f" -outform DER | od -An -v -tx1 | tr -d ' \n'
    echo
  done
  rm -rf "$dir"
}
# The same, concatenated into one line: the whole chain in order.
certs_hex() { certs_hex_each "$1" | tr -d '\n'; }

# The leaf followed by the CA file: what every file of the case must hold.
expected_chain_hex() {
  local fx
  fx=$(case_fixture "$1")
  cat "$DATA/$fx.crt.pem" "$DATA/ca.pem" >"$WORK/expected-chain.pem"
  certs_hex "$WORK/expected-chain.pem"
}
expected_leaf_hex() { certs_hex "$DATA/$(case_fixture "$1").crt.pem"; }

# A private key (PEM, any form openssl reads) in OpenSSL's normalised PKCS#8
# DER, as hex; empty when openssl cannot read it.
key_hex() { openssl pkey -in "$1" -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n'; }
expected_key_hex() { key_hex "$DATA/$(case_fixture "$1").key.pem"; }

# SHA-1 of the leaf's DER, upper-case hex without separators: the localKeyId.
expected_key_id() {
  openssl x509 -in "$DATA/$(case_fixture "$1").crt.pem" -outform DER |
    openssl dgst -sha1 -r | cut -c1-40 | tr a-f A-F
}

# observe in a scratch folder of its own, $WORK, removed afterwards.
observe_fresh() {
  WORK=$(mktemp -d -p "$SCRATCH")
  observe "$1" "$2" "$(case_password "$1")"
  rm -rf "$WORK"
}

# check_row CONSUMER CASE EXPECTATION: one row of run_table.
check_row() {
  local consumer=$1 name=$2 expect=$3 got ref p12
  p12="$OUT/$(case_file "$name").p12"
  got=$(observe_fresh "$name" "$p12")
  if [[ $expect == ok ]]; then
    [[ $got == ok ]] || test_fail "$consumer $name: $got"
    return
  fi
  ref=$(observe_fresh "$name" "${p12%.p12}.ref.p12")
  # shellcheck disable=SC2053 # the expectation is a glob on purpose
  [[ $got == $expect && $got == "$ref" ]] ||
    test_fail "$consumer $name: expected [$expect] on both files;" \
      "ours gave [$got], openssl's gave [$ref]"
}

# run_table CONSUMER ROW...: each row is "<check case> <expectation>", one
# test. The consumer script defines observe CASE P12 PASSWORD, which prints
# "ok" when the consumer opened the file and every comparison held,
# otherwise one line that says what the consumer did (no paths, so two
# files compare). Expectation "ok": our file must give "ok". Any other
# expectation is a glob for a refusal (a consumer's own limitation, or the
# wrong password): our file must give a matching line, and the file
# openssl wrote from the same inputs must give the very same line.
run_table() {
  local consumer=$1 row name expect title
  shift
  for row in "$@"; do
    read -r name expect <<<"$row"
    title="$consumer $name"
    [[ $expect == ok ]] || title+=": $expect (as on openssl's file)"
    test_expect_success "$title" check_row "$consumer" "$name" "$expect"
  done
  test_done
}
