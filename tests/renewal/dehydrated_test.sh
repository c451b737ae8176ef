#!/usr/bin/env bash
# dehydrated gets a certificate from pebble and calls the README's hook
# script, whose deploy_cert packs it; a forced renewal replaces the file
# with the new certificate; a hook that fails stops dehydrated and leaves
# the earlier file as it was.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
need pebble dehydrated curl

start_pebble
make_password_file

hook=$TMP/dehydrated/hook.sh
mkdir -p "$TMP/dehydrated/wellknown"
readme_block dehydrated >"$hook"
chmod 0755 "$hook"
cat >"$TMP/dehydrated/config" <<EOF
CA="$ACME_DIRECTORY"
BASEDIR="$TMP/dehydrated"
WELLKNOWN="$TMP/dehydrated/wellknown"
HOOK="$hook"
CURL_OPTS="--cacert $TMP/pebble/ca.pem"
EOF
dehydrated() { command dehydrated --config "$TMP/dehydrated/config" "$@"; }
certs=$TMP/dehydrated/certs/example.com
pfx=$ROOT/etc/pfxpack/example.com.pfx
first_serial=
check_certs() {
  check_pfx "$pfx" "$certs/cert.pem" "$certs/privkey.pem" "$certs/chain.pem" &&
    { [[ $(pfx_serial "$pfx") == "$(serial_of "$certs/cert.pem")" ]] || test_fail "the file holds another serial"; }
}

expect "register" run_logged "$TMP/register.log" dehydrated --register --accept-terms

cron() {
  { run_logged "$TMP/issue.log" dehydrated --cron --domain example.com || test_fail "dehydrated --cron"; } &&
    check_certs &&
    first_serial=$(pfx_serial "$pfx")
}
test_expect_success "cron: deploy_cert packed the certificate, its key and pebble's chain" cron

forced_renewal() {
  snapshot_pfx "$pfx" &&
    { run_logged "$TMP/renew.log" dehydrated --cron --force --domain example.com ||
      test_fail "dehydrated --cron --force"; } &&
    check_certs &&
    { [[ $(pfx_serial "$pfx") != "$first_serial" ]] || test_fail "the renewal kept the first certificate"; } &&
    check_replaced "$pfx"
}
test_expect_success "forced renewal: deploy_cert replaced the file with the new certificate" forced_renewal

renewal_without_password_file() {
  mv "$PASSWORD_FILE" "$TMP/password.away" &&
    test_when_finished 'mv "$TMP/password.away" "$PASSWORD_FILE"' &&
    snapshot_pfx "$pfx" &&
    { ! dehydrated --cron --force --domain example.com >"$TMP/fail.log" 2>&1 ||
      log_fail "$TMP/fail.log" "dehydrated succeeded although its hook failed"; } &&
    { grep -qF "pfxpack-cli: open $PASSWORD_FILE: No such file or directory" "$TMP/fail.log" ||
      log_fail "$TMP/fail.log" "dehydrated does not show pfxpack-cli's failure"; } &&
    check_untouched "$pfx"
}
test_expect_success "renewal with no password file: dehydrated stops and the earlier file is kept" \
  renewal_without_password_file
test_done
