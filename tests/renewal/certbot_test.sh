#!/usr/bin/env bash
# certbot gets a certificate from pebble with the README's deploy hook, which
# packs it; `certbot renew --force-renewal` runs the saved hook again and the
# file is replaced by one with the new certificate. A hook that fails (the
# password file gone, a key that cannot be read) is reported by the renewal
# and leaves the earlier file as it was.
set -euo pipefail
# shellcheck source=lib.sh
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
first_serial=
check_lineage() {
  check_pfx "$pfx" "$live/cert.pem" "$live/privkey.pem" "$live/chain.pem" &&
    { [[ $(pfx_serial "$pfx") == "$(serial_of "$live/cert.pem")" ]] || test_fail "the file holds another serial"; }
}

certonly() {
  local command
  command=$(readme_block certbot) &&
    { run_logged "$TMP/issue.log" eval "$command" || test_fail "certbot certonly"; } &&
    check_lineage &&
    first_serial=$(pfx_serial "$pfx")
}
test_expect_success "certonly: the deploy hook packed the certificate, its key and pebble's chain" certonly

renew() {
  snapshot_pfx "$pfx" &&
    { run_logged "$TMP/renew.log" certbot renew --force-renewal || test_fail "certbot renew"; } &&
    { ! grep -q 'reported error code' "$TMP/renew.log" || log_fail "$TMP/renew.log" "the hook failed"; } &&
    check_lineage &&
    { [[ $(pfx_serial "$pfx") != "$first_serial" ]] || test_fail "the renewal kept the first certificate"; } &&
    check_replaced "$pfx"
}
test_expect_success "renew: the saved hook replaced the file with the new certificate" renew

# renew_failing NAME EXPECTED: a forced renewal whose hook must fail with
# the text EXPECTED, which certbot must report, and leave the file as it was.
renew_failing() {
  local name=$1 expected=$2 log=$TMP/renew-$1.log
  snapshot_pfx "$pfx" &&
    { certbot renew --force-renewal >"$log" 2>&1 || true; } &&
    { grep -qE "[Hh]ook.*deploy.hook.* reported error code 1" "$log" ||
      log_fail "$log" "$name: no failure reported"; } &&
    { grep -qF "$expected" "$log" || log_fail "$log" "$name: certbot does not show [$expected]"; } &&
    check_untouched "$pfx"
}

renew_without_password_file() {
  mv "$PASSWORD_FILE" "$TMP/password.away" &&
    test_when_finished 'mv "$TMP/password.away" "$PASSWORD_FILE"' &&
    renew_failing "no password file" "pfxpack-cli: open $PASSWORD_FILE: No such file or directory"
}
test_expect_success "renew with no password file: the failure is reported and the earlier file kept" \
  renew_without_password_file

# A hook of certbot's deploy folder runs before the saved one: it empties
# the new key, as a full disk or a damaged copy would.
renew_with_empty_key() {
  local damage=$TMP/certbot/config/renewal-hooks/deploy/00-damage-key
  mkdir -p "$(dirname "$damage")" &&
    cat >"$damage" <<'HOOK' &&
#!/bin/sh
: >"$(readlink -f "$RENEWED_LINEAGE/privkey.pem")"
HOOK
    chmod +x "$damage" &&
    test_when_finished "rm -f '$damage'" &&
    renew_failing "an empty key file" "pfxpack-cli: pem: no PEM block found in $live/privkey.pem"
}
test_expect_success "renew with an empty key file: the failure is reported and the earlier file kept" \
  renew_with_empty_key
test_done
