#!/usr/bin/env bash
# The real pfxpack-cli.exe under Wine, end to end:
#
#   cli_test.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds pfxpack-cli.exe; WORK_DIR is an empty folder for the
# inputs and outputs. WINEPREFIX names a booted Wine prefix that nothing
# else uses. tools/windows/test.sh runs it. openssl, on the Linux side,
# makes the inputs and reads the output back.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../lib/test-lib.sh"

build=$1
suite=$2
cli="$build/pfxpack-cli.exe"
# A folder outside ASCII: the arguments reach the program as UTF-16.
in="$suite/zertifikate ä€"
mkdir -p "$in"
export LC_ALL=C.UTF-8
# "Pfx ä€ 2026" in UTF-8.
password=$'Pfx \xc3\xa4\xe2\x82\xac 2026'

ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -subj "/CN=wine CA" -days 2 -keyout "$in/ca.key" \
  -out "$in/ca.pem" 2>/dev/null
openssl req -new "${ec[@]}" -subj "/CN=wine leaf" -keyout "$in/leaf.key" \
  -out "$in/leaf.csr" 2>/dev/null
openssl x509 -req -in "$in/leaf.csr" -CA "$in/ca.pem" -CAkey "$in/ca.key" -days 2 \
  -out "$in/leaf.pem" 2>/dev/null
printf '%s\r\n' "$password" >"$in/password.txt"

# The Windows form of a Linux path (Z:\...).
win() { winepath -w "$1" 2>/dev/null; }

# run_cli ARG...: runs the exe with standard input from /dev/null; its
# status, standard output and standard error land in $cli_status, $out, $err.
run_cli() {
  cli_status=0
  wine "$cli" "$@" </dev/null >"$suite/stdout" 2>"$suite/stderr" || cli_status=$?
  out=$(cat "$suite/stdout")
  err=$(cat "$suite/stderr")
}

expect_run() {
  [[ $cli_status -eq $1 && $out == "" && $err == "$2" ]] ||
    { echo "expected status $1 and \"$2\", got status $cli_status, out \"$out\", err \"$err\"" >&2; return 1; }
}

# The certificates' subjects that openssl reads from $1 with $password.
subjects() {
  openssl pkcs12 -legacy -in "$1" -passin "pass:$password" -nodes -nokeys 2>/dev/null |
    grep -c '^-----BEGIN CERTIFICATE-----'
}

exports() {
  local p12="$in/out.p12"
  run_cli --cert "$(win "$in/leaf.pem")" --key "$(win "$in/leaf.key")" --ca "$(win "$in/ca.pem")" \
    --out "$(win "$p12")" --password-file "$(win "$in/password.txt")" &&
    expect_run 0 "" &&
    expect "openssl cannot read $p12 with the password" \
      openssl pkcs12 -legacy -in "$p12" -passin "pass:$password" -noout &&
    expect "$p12 does not hold the leaf and the CA certificate" test "$(subjects "$p12")" -eq 2
}

exports_with_password_from_environment() {
  local p12="$in/env.p12"
  PFX_PASSWORD=$password run_cli --cert "$(win "$in/leaf.pem")" --key "$(win "$in/leaf.key")" \
    --out "$(win "$p12")" --password-env PFX_PASSWORD &&
    expect_run 0 "" &&
    expect "$p12 does not hold the leaf alone" test "$(subjects "$p12")" -eq 1
}

# The library's text, in UTF-8 on a redirected standard error; the earlier
# file stays.
reports_failure() {
  local p12="$in/out.p12" before
  before=$(sha256sum <"$p12") || { test_fail "no earlier $p12 to keep"; return 1; }
  run_cli --cert "$(win "$in/leaf.pem")" --key "$(win "$in/missing.key")" \
    --out "$(win "$p12")" --password-file "$(win "$in/password.txt")" &&
    expect "status $cli_status, not 1" test "$cli_status" -eq 1 &&
    expect "stderr: $err" test "${err%%: *}" == "pfxpack-cli" &&
    expect "stderr: $err" grep -qF "pfxpack-cli: open $(win "$in/missing.key"): " "$suite/stderr" &&
    expect "$p12 changed" test "$(sha256sum <"$p12")" == "$before"
}

refuses_command_lines() {
  local usage='usage: pfxpack-cli --cert FILE --key FILE [--ca FILE] --out FILE'
  run_cli --cert a --key b --out c --password "$password" &&
    expect "--password: status $cli_status" test "$cli_status" -eq 2 &&
    expect "--password: $err" test "${err%%$'\n'*}" == "pfxpack-cli: --password does not exist: a password on the command line is visible to every user; use --password-file FILE or --password-env NAME" &&
    expect "--password: no usage" grep -qF "$usage" "$suite/stderr" &&
    run_cli --cert a --key b --out - --password-env X &&
    expect "--out -: status $cli_status" test "$cli_status" -eq 2 &&
    run_cli --cert a --key b --out c &&
    expect "no source: status $cli_status" test "$cli_status" -eq 2 &&
    expect "no source: $err" test "${err%%$'\n'*}" == "pfxpack-cli: no password source, and standard input is not a terminal to ask at: use --password-file FILE or --password-env NAME"
}

version_names_openssl() {
  run_cli --version &&
    expect "--version: status $cli_status" test "$cli_status" -eq 0 &&
    expect "--version: $out" grep -q '^OpenSSL 3\.' "$suite/stdout"
}

test_expect_success "exports, with a non-ASCII path and password from a file" exports
test_expect_success "takes the password from the environment" exports_with_password_from_environment
test_expect_success "reports the library's failure and keeps the earlier file" reports_failure
test_expect_success "refuses a wrong command line with status 2" refuses_command_lines
test_expect_success "--version names the OpenSSL inside" version_names_openssl
test_done
