#!/usr/bin/env bash
# dehydrated gets a certificate from pebble and calls the README's hook
# script, whose deploy_cert packs it; a forced renewal replaces the file
# with the new certificate; a hook that fails stops dehydrated and leaves
# the earlier file as it was.
set -euo pipefail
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
check_certs() {
  check_pfx "$pfx" "$certs/cert.pem" "$certs/privkey.pem" "$certs/chain.pem"
  [[ $(pfx_serial "$pfx") == "$(serial_of "$certs/cert.pem")" ]] || fail "the file holds another serial"
}

dehydrated --register --accept-terms >"$TMP/register.log" 2>&1 || { cat "$TMP/register.log"; fail "register"; }
dehydrated --cron --domain example.com >"$TMP/issue.log" 2>&1 || { cat "$TMP/issue.log"; fail "dehydrated --cron"; }
check_certs
first_serial=$(pfx_serial "$pfx")
pass "cron: deploy_cert packed the certificate, its key and pebble's chain"

snapshot_pfx "$pfx"
dehydrated --cron --force --domain example.com >"$TMP/renew.log" 2>&1 ||
  { cat "$TMP/renew.log"; fail "dehydrated --cron --force"; }
check_certs
[[ $(pfx_serial "$pfx") != "$first_serial" ]] || fail "the renewal kept the first certificate"
check_replaced "$pfx"
pass "forced renewal: deploy_cert replaced the file with the new certificate"

mv "$PASSWORD_FILE" "$TMP/password.away"
snapshot_pfx "$pfx"
if dehydrated --cron --force --domain example.com >"$TMP/fail.log" 2>&1; then
  cat "$TMP/fail.log"
  fail "dehydrated succeeded although its hook failed"
fi
grep -qF "pfxpack-cli: open $PASSWORD_FILE: No such file or directory" "$TMP/fail.log" ||
  { cat "$TMP/fail.log"; fail "dehydrated does not show pfxpack-cli's failure"; }
check_untouched "$pfx"
pass "renewal with no password file: dehydrated stops and the earlier file is kept"
