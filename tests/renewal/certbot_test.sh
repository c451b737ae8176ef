#!/usr/bin/env bash
# certbot gets a certificate from pebble with the README's deploy hook, which
# packs it; `certbot renew --force-renewal` runs the saved hook again and the
# file is replaced by one with the new certificate. A hook that fails (the
# password file gone, a key that cannot be read) is reported by the renewal
# and leaves the earlier file as it was.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need pebble certbot

start_pebble
make_password_file
mkdir -p "$ROOT/var/www/html"

# certbot as the README runs it, pointed at pebble, with its state in $TMP,
# and trusting pebble's TLS certificate.
certbot() {
  REQUESTS_CA_BUNDLE=$TMP/pebble/ca.pem command certbot "$@" \
    --server "$ACME_DIRECTORY" --non-interactive --no-random-sleep-on-renew --agree-tos --register-unsafely-without-email \
    --config-dir "$TMP/certbot/config" --work-dir "$TMP/certbot/work" --logs-dir "$TMP/certbot/logs"
}
live=$TMP/certbot/config/live/example.com
pfx=$ROOT/etc/pfxpack/example.com.pfx
check_lineage() {
  check_pfx "$pfx" "$live/cert.pem" "$live/privkey.pem" "$live/chain.pem"
  [[ $(pfx_serial "$pfx") == "$(serial_of "$live/cert.pem")" ]] || fail "the file holds another serial"
}

eval "$(readme_block certbot)" >"$TMP/issue.log" 2>&1 || { cat "$TMP/issue.log"; fail "certbot certonly"; }
check_lineage
first_serial=$(pfx_serial "$pfx")
pass "certonly: the deploy hook packed the certificate, its key and pebble's chain"

snapshot_pfx "$pfx"
certbot renew --force-renewal >"$TMP/renew.log" 2>&1 || { cat "$TMP/renew.log"; fail "certbot renew"; }
! grep -q 'reported error code' "$TMP/renew.log" || { cat "$TMP/renew.log"; fail "the hook failed"; }
check_lineage
[[ $(pfx_serial "$pfx") != "$first_serial" ]] || fail "the renewal kept the first certificate"
check_replaced "$pfx"
pass "renew: the saved hook replaced the file with the new certificate"

# renew_failing NAME: a forced renewal whose hook must fail with the text
# EXPECTED, which certbot must report, and leave the file as it was.
renew_failing() {
  local name=$1 expected=$2 log=$TMP/renew-$1.log
  snapshot_pfx "$pfx"
  certbot renew --force-renewal >"$log" 2>&1 || true
  grep -qE "[Hh]ook.*deploy.hook.* reported error code 1" "$log" || { cat "$log"; fail "$name: no failure reported"; }
  grep -qF "$expected" "$log" || { cat "$log"; fail "$name: certbot does not show [$expected]"; }
  check_untouched "$pfx"
  pass "renew with $name: the failure is reported and the earlier file kept"
}

mv "$PASSWORD_FILE" "$TMP/password.away"
renew_failing "no password file" "pfxpack-cli: open $PASSWORD_FILE: No such file or directory"
mv "$TMP/password.away" "$PASSWORD_FILE"

# A hook of certbot's deploy folder runs before the saved one: it empties
# the new key, as a full disk or a damaged copy would.
mkdir -p "$TMP/certbot/config/renewal-hooks/deploy"
cat >"$TMP/certbot/config/renewal-hooks/deploy/00-damage-key" <<'EOF'
#!/bin/sh
: >"$(readlink -f "$RENEWED_LINEAGE/privkey.pem")"
EOF
chmod +x "$TMP/certbot/config/renewal-hooks/deploy/00-damage-key"
renew_failing "an empty key file" "pfxpack-cli: pem: no PEM block found in $live/privkey.pem"
