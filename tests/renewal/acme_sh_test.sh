#!/usr/bin/env bash
# The README's acme.sh command, run with a stand-in for acme.sh that does
# what acme.sh does with --reloadcmd after an issue or a renewal: in a
# subshell of sh, from the certificate's folder, with the paths of its
# copies exported in CERT_PATH, CERT_KEY_PATH, CA_CERT_PATH and
# CERT_FULLCHAIN_PATH, it evals the command. The certificates are made
# here by openssl (a root, two intermediates, a leaf for each renewal); the
# folder's name has a blank, which the command must quote.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

make_password_file
domain_dir="$TMP/acme home/example.com"
mkdir -p "$domain_dir" "$TMP/ca"

ca() { openssl "$@" 2>/dev/null; }
expect "openssl cannot make the root" \
  ca req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=test root' \
  -addext basicConstraints=critical,CA:TRUE -keyout "$TMP/ca/root.key" -out "$TMP/ca/root.pem"
# sign NAME ISSUER CA:TRUE|CA:FALSE: NAME.pem and NAME.key, issued by ISSUER.
sign() {
  printf 'basicConstraints=critical,%s\n' "$3" >"$TMP/ca/$1.ext" &&
    ca req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
      -keyout "$TMP/ca/$1.key" -out "$TMP/ca/$1.csr" &&
    ca x509 -req -in "$TMP/ca/$1.csr" -CA "$TMP/ca/$2.pem" -CAkey "$TMP/ca/$2.key" -days 2 \
      -set_serial "0x$(openssl rand -hex 8)" -extfile "$TMP/ca/$1.ext" -out "$TMP/ca/$1.pem"
}
expect "openssl cannot make intermediate-2" sign intermediate-2 root CA:TRUE
expect "openssl cannot make intermediate-1" sign intermediate-1 intermediate-2 CA:TRUE
# issue: a new key and leaf in the folder, as acme.sh keeps them.
issue() {
  sign example.com intermediate-1 CA:FALSE &&
    cp "$TMP/ca/example.com.pem" "$domain_dir/example.com.cer" &&
    cp "$TMP/ca/example.com.key" "$domain_dir/example.com.key" &&
    cat "$TMP/ca/intermediate-1.pem" "$TMP/ca/intermediate-2.pem" >"$domain_dir/ca.cer" &&
    cat "$domain_dir/example.com.cer" "$domain_dir/ca.cer" >"$domain_dir/fullchain.cer"
}

acme.sh() {
  local domain= reloadcmd=
  while [[ $# -gt 0 ]]; do
    case $1 in
      -d | --domain) domain=$2; shift 2 ;;
      --reloadcmd) reloadcmd=$2; shift 2 ;;
      *) shift ;;
    esac
  done
  [[ $domain == example.com && -n $reloadcmd ]] ||
    { test_fail "the README's acme.sh command lacks -d or --reloadcmd"; return 1; }
  (
    export CERT_PATH="$domain_dir/$domain.cer" CERT_KEY_PATH="$domain_dir/$domain.key" \
      CA_CERT_PATH="$domain_dir/ca.cer" CERT_FULLCHAIN_PATH="$domain_dir/fullchain.cer" \
      Le_Domain=$domain
    cd "$domain_dir" && sh -c 'eval "$1"' sh "$reloadcmd"
  )
}
command=$(readme_block acme.sh)
pfx=$ROOT/etc/pfxpack/example.com.pfx
first=
check() {
  check_pfx "$pfx" "$domain_dir/example.com.cer" "$domain_dir/example.com.key" \
    "$domain_dir/ca.cer" "$TMP/ca/root.pem"
}

install_cert() {
  expect "openssl cannot issue the certificate" issue &&
    { eval "$command" || test_fail "the reload command failed"; } &&
    check &&
    first=$(pfx_serial "$pfx")
}
test_expect_success "install-cert: the reload command packed the certificate, its key and the chain" \
  install_cert

renewal() {
  expect "openssl cannot issue the certificate" issue &&
    snapshot_pfx "$pfx" &&
    { eval "$command" || test_fail "the reload command failed after a renewal"; } &&
    check &&
    { [[ $(pfx_serial "$pfx") != "$first" ]] || test_fail "the renewal kept the first certificate"; } &&
    check_replaced "$pfx"
}
test_expect_success "renewal: the reload command replaced the file with the new certificate" renewal

renewal_without_password_file() {
  expect "openssl cannot issue the certificate" issue &&
    mv "$PASSWORD_FILE" "$TMP/password.away" &&
    test_when_finished 'mv "$TMP/password.away" "$PASSWORD_FILE"' &&
    snapshot_pfx "$pfx" &&
    { ! eval "$command" 2>"$TMP/err" || test_fail "the reload command succeeded without its password file"; } &&
    { [[ $(cat "$TMP/err") == "pfxpack-cli: open $PASSWORD_FILE: No such file or directory" ]] ||
      test_fail "the reload command said [$(cat "$TMP/err")]"; } &&
    check_untouched "$pfx"
}
test_expect_success "renewal with no password file: the reload command fails and the earlier file is kept" \
  renewal_without_password_file
test_done
