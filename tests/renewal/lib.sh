# Shared by the renewal tests (sourced): a pebble ACME server on loopback,
# the README's hooks as they are written, and the checks of the PKCS#12
# file a hook wrote.
#
# Each test is run as TEST PFXPACK_CLI README, and exits 77 (skipped) when
# a program it drives is not installed. The setup (start_pebble,
# make_password_file, readme_block) says why it failed with test_fail and
# returns 1, which ends the script under set -e; the checks (check_*,
# snapshot_pfx) are links of a test's chain.

exec </dev/null

# shellcheck source=../lib/test-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test-lib.sh"

CLI=${1:?usage: $0 PFXPACK_CLI README}
README=${2:?usage: $0 PFXPACK_CLI README}
expect "$CLI is not an executable" test -x "$CLI"
# The hooks call pfxpack-cli by name, as an installed one would be.
PATH=$(cd "$(dirname "$CLI")" && pwd):$PATH

SKIP=77
need() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit "$SKIP"; }
  done
}
need openssl python3

TMP=$(mktemp -d)
PEBBLE_PID=
cleanup() {
  if [[ -n $PEBBLE_PID ]]; then
    kill "$PEBBLE_PID" 2>/dev/null || true
    wait "$PEBBLE_PID" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT

# The README's folders, moved under $ROOT: the hooks run as written, with
# only the place of their files changed.
ROOT=$TMP/root
README_FOLDERS=(/etc/pfxpack /var/www/html)
PASSWORD='renewal-Pässword'

# run_logged LOG COMMAND [ARG...]: runs COMMAND with its output in LOG,
# which is shown on stderr when COMMAND fails; COMMAND's status.
run_logged() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  ((status == 0)) || cat "$log" >&2
  return "$status"
}
# log_fail LOG TEXT: shows LOG on stderr, then test_fail TEXT.
log_fail() {
  cat "$1" >&2
  test_fail "$2"
}

# readme_block NAME: the indented block between "<!-- renewal-hook: NAME -->"
# and the next "<!-- /renewal-hook -->" of the README, unindented, with
# every folder of README_FOLDERS under $ROOT.
readme_block() {
  local text folder
  text=$(awk -v start="<!-- renewal-hook: $1 -->" '
    $0 == start { on = 1; next }
    on && $0 == "<!-- /renewal-hook -->" { exit }
    on { sub(/^    /, ""); print }' "$README")
  [[ -n $text ]] || { test_fail "the README has no block marked renewal-hook: $1"; return 1; }
  for folder in "${README_FOLDERS[@]}"; do
    text=${text//"$folder"/"$ROOT$folder"}
  done
  printf '%s\n' "$text"
}

# Makes the password file with the README's own commands, typing the
# password as they ask, and checks that only its owner can read it.
make_password_file() {
  local setup
  setup=$(readme_block password) || return
  mkdir -p "$ROOT/etc" || return
  printf '%s\n' "$PASSWORD" | bash -euc "$setup" || { test_fail "the password setup failed"; return 1; }
  PASSWORD_FILE=$ROOT/etc/pfxpack/password
  [[ $(stat -c %a "$ROOT/etc/pfxpack") == 700 ]] ||
    { test_fail "the password folder is not 0700"; return 1; }
  [[ $(stat -c %a "$PASSWORD_FILE") == 600 ]] || { test_fail "the password file is not 0600"; return 1; }
  [[ $(head -n1 "$PASSWORD_FILE") == "$PASSWORD" ]] ||
    { test_fail "the password file does not hold the password"; return 1; }
}

# free_ports N: N loopback TCP ports that are free right now.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

# Starts pebble on two free loopback ports with a TLS certificate of its
# own CA, $TMP/pebble/ca.pem, which the clients are told to trust. Every
# challenge is taken as valid (nothing is fetched from the clients), and it
# issues through two intermediates, so that the chain has two certificates.
# Sets ACME_DIRECTORY and PEBBLE_MANAGEMENT.
start_pebble() {
  local dir=$TMP/pebble attempt ports listen manage
  mkdir -p "$dir"
  # With the extensions that strict verification (Python 3.13's default)
  # asks of a CA and a server certificate.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj '/CN=pebble test TLS root' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj '/CN=localhost' -keyout "$dir/tls.key" -out "$dir/tls.csr" 2>/dev/null
  printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'basicConstraints=critical,CA:FALSE' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' \
    'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' >"$dir/tls.ext"
  openssl x509 -req -in "$dir/tls.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -days 2 \
    -extfile "$dir/tls.ext" -out "$dir/tls.pem" 2>/dev/null
  # Another test may take a port between its choice and pebble's bind:
  # then choose again.
  for attempt in 1 2 3 4 5; do
    read -r listen manage <<<"$(free_ports 2)"
    cat >"$dir/config.json" <<EOF
{"pebble": {
  "listenAddress": "127.0.0.1:$listen",
  "managementListenAddress": "127.0.0.1:$manage",
  "certificate": "$dir/tls.pem",
  "privateKey": "$dir/tls.key",
  "httpPort": 5002, "tlsPort": 5001,
  "ocspResponderURL": "",
  "externalAccountBindingRequired": false
}}
EOF
    PEBBLE_VA_ALWAYS_VALID=1 PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 \
      PEBBLE_CHAIN_LENGTH=2 pebble -config "$dir/config.json" >"$dir/log" 2>&1 &
    PEBBLE_PID=$!
    ACME_DIRECTORY=https://127.0.0.1:$listen/dir
    PEBBLE_MANAGEMENT=https://127.0.0.1:$manage
    local status=0
    wait_for_pebble || status=$?
    case $status in
      0) return 0 ;;
      1) wait "$PEBBLE_PID" 2>/dev/null || true ;;
      *)
        cat "$dir/log" >&2
        test_fail "pebble does not answer: $(tail -n1 "$dir/fetch-error")"
        return 1
        ;;
    esac
    PEBBLE_PID=
  done
  cat "$dir/log" >&2
  test_fail "pebble did not start"
  return 1
}

# fetch URL: the body, over TLS that trusts pebble's certificate only.
fetch() {
  python3 - "$1" "$TMP/pebble/ca.pem" <<'EOF'
import ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[2])
sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=context, timeout=5).read().decode())
EOF
}

# Status 0 once pebble answers on both ports, 1 when it has ended (a port
# was taken), 2 when it runs but does not answer within 10 s (the last
# failure in $TMP/pebble/fetch-error).
wait_for_pebble() {
  local i errors=$TMP/pebble/fetch-error
  for i in $(seq 100); do
    kill -0 "$PEBBLE_PID" 2>/dev/null || return 1
    fetch "$ACME_DIRECTORY" >/dev/null 2>"$errors" &&
      fetch "$PEBBLE_MANAGEMENT/roots/0" >/dev/null 2>"$errors" && return 0
    sleep 0.1
  done
  return 2
}

# DER of each CERTIFICATE block of a PEM file, in file order, one line of
# hex per certificate.
certs_hex() {
  python3 - "$1" <<'EOF'
import base64, re, sys
text = open(sys.argv[1]).read()
for body in re.findall(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S):
    print(base64.b64decode("".join(body.split())).hex())
EOF
}

# check_pfx PFX CERT KEY CHAIN [ROOT]: PFX, opened with the password, holds
# CERT as its leaf, the certificates of CHAIN in their order as its CA
# certificates, and the key of KEY; they lead to ROOT (pebble's root if
# none is given); only its owner may read it.
check_pfx() {
  local pfx=$1 cert=$2 key=$3 chain=$4 root=${5:-} out=$TMP/check
  local open=(openssl pkcs12 -legacy -in "$pfx" -passin "file:$PASSWORD_FILE")
  rm -rf "$out" && mkdir -p "$out" &&
    { [[ -f $pfx ]] || test_fail "$pfx was not written"; } &&
    { [[ $(stat -c %a "$pfx") == 600 ]] || test_fail "$pfx is not 0600"; } &&
    { "${open[@]}" -nokeys -clcerts -out "$out/leaf.pem" 2>"$out/err" ||
      test_fail "openssl: $(cat "$out/err")"; } &&
    { "${open[@]}" -nokeys -cacerts -out "$out/ca.pem" 2>"$out/err" ||
      test_fail "openssl: $(cat "$out/err")"; } &&
    { "${open[@]}" -nocerts -nodes -out "$out/key.pem" 2>"$out/err" ||
      test_fail "openssl: $(cat "$out/err")"; } &&
    { [[ $(certs_hex "$out/leaf.pem") == "$(certs_hex "$cert")" ]] ||
      test_fail "the leaf of $pfx is not the certificate the client got"; } &&
    { [[ $(certs_hex "$out/ca.pem") == "$(certs_hex "$chain")" ]] ||
      test_fail "the CA certificates of $pfx are not the client's chain, in its order"; } &&
    { [[ $(certs_hex "$chain" | wc -l) -eq 2 ]] || test_fail "the chain does not hold two certificates"; } &&
    { [[ $(openssl pkey -in "$out/key.pem" -outform DER | od -An -v -tx1) == \
      "$(openssl pkey -in "$key" -outform DER | od -An -v -tx1)" ]] ||
      test_fail "the key of $pfx is not the client's key"; } &&
    { [[ $(openssl pkey -in "$out/key.pem" -pubout) == "$(openssl x509 -in "$cert" -noout -pubkey)" ]] ||
      test_fail "the key of $pfx does not match its certificate"; } &&
    if [[ -z $root ]]; then
      root=$out/root.pem
      fetch "$PEBBLE_MANAGEMENT/roots/0" >"$root" || test_fail "pebble does not give its root"
    fi &&
    { openssl verify -CAfile "$root" -untrusted "$out/ca.pem" "$out/leaf.pem" >/dev/null 2>"$out/err" ||
      test_fail "the certificates of $pfx do not lead to their root: $(cat "$out/err")"; }
}

serial_of() { openssl x509 -in "$1" -noout -serial; }
pfx_serial() {
  openssl pkcs12 -legacy -in "$1" -passin "file:$PASSWORD_FILE" -nokeys -clcerts 2>/dev/null |
    openssl x509 -noout -serial
}

# Before a renewal: keep a second hard link to the file (outside its
# folder), its bytes' digest, inode and the folder's listing.
snapshot_pfx() {
  local pfx=$1
  mkdir -p "$TMP/kept" &&
    rm -f "$TMP/kept/old.pfx" &&
    ln "$pfx" "$TMP/kept/old.pfx" &&
    OLD_SUM=$(sha256sum <"$pfx") &&
    OLD_INODE=$(stat -c %i "$pfx") &&
    OLD_LISTING=$(ls -A "$(dirname "$pfx")")
}

# After a renewal: the file was replaced by another one in one step (a new
# inode; the old one, still linked, kept its bytes) and nothing else was
# left in its folder.
check_replaced() {
  local pfx=$1
  { [[ $(stat -c %i "$pfx") != "$OLD_INODE" ]] || test_fail "$pfx was written in place, not replaced"; } &&
    { [[ $(sha256sum <"$TMP/kept/old.pfx") == "$OLD_SUM" ]] || test_fail "the replaced file was changed"; } &&
    { [[ $(ls -A "$(dirname "$pfx")") == "$OLD_LISTING" ]] ||
      test_fail "the folder of $pfx now holds: $(ls -A "$(dirname "$pfx")" | tr '\n' ' ')"; }
}

# After a failed renewal hook: the same file, untouched, and the same folder.
check_untouched() {
  local pfx=$1
  { [[ $(stat -c %i "$pfx") == "$OLD_INODE" && $(sha256sum <"$pfx") == "$OLD_SUM" ]] ||
    test_fail "$pfx was changed by a hook that failed"; } &&
    { [[ $(ls -A "$(dirname "$pfx")") == "$OLD_LISTING" ]] ||
      test_fail "the folder of $pfx now holds: $(ls -A "$(dirname "$pfx")" | tr '\n' ' ')"; }
}
