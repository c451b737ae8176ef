#!/usr/bin/env bash
# Packages the Windows program that build.sh built as a signed release, with
# a code-signing certificate made here and thrown away (a test CA and a leaf
# for codeSigning, by the openssl command line, packed into PKCS#12 by
# pfxpack's own library) and a time stamp from a local RFC 3161 server
# (openssl ts behind timestamp-server.py), and checks what a download then
# offers:
#
# - osslsigncode verifies each of the zip's two exes and its time stamp
#   against the test CA, and not against another CA;
# - removing a signature gives back the unsigned exe of the build byte for
#   byte, and that is the exe published beside the zip;
# - SHA256SUMS checks out for the zip, the exes unpacked from it and the
#   unsigned exes; the bill of materials names the signing tool;
# - the password reached osslsigncode through no command line;
# - sign.sh refuses an output that is its input, a signed input and (unless
#   told otherwise) a signing without a time stamp, and leaves an existing
#   output as it was when it refuses or fails.
#
# The release in build-windows is left as package.sh made it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$root/tests/lib/test-lib.sh"

exe="$windows_build/pfxpack.exe"
cli="$windows_build/pfxpack-cli.exe"
for program in "$exe" "$cli"; do
  [[ -f $program ]] || { echo "no $program: run tools/windows/build.sh first" >&2; exit 1; }
done
"$root/tools/install-deps.sh" windows run libgtest-dev openssl

work=$(mktemp -d)
tsa_pid=""
trap '[[ -z $tsa_pid ]] || kill "$tsa_pid"; rm -rf "$work"' EXIT

# pfxpack's library on this machine: the p12_export driver of the
# interoperability tests, in the build folder ./test.sh uses.
stage "p12_export"
quietly cmake -S "$root" -B "$root/build" -DPFXPACK_BUILD_TESTS=ON
quietly cmake --build "$root/build" --parallel "$jobs" --target p12_export
p12_export=$(find "$root/build" -type f -name p12_export -perm -u+x | head -n 1)
[[ -n $p12_export ]] || { echo "p12_export was not built" >&2; exit 1; }
stage_end

stage "test certificates"
pki="$work/pki"
mkdir "$pki"
make_ca() {
  quietly openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$pki/$1-key.pem" -out "$pki/$1.pem" -subj "/CN=pfxpack signing test $1" -days 2 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
make_ca ca
make_ca other-ca
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >"$pki/leaf.ext"
quietly openssl req -newkey rsa:3072 -nodes -keyout "$pki/key.pem" -out "$pki/leaf.csr" \
  -subj '/CN=pfxpack signing test leaf'
quietly openssl x509 -req -in "$pki/leaf.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca-key.pem" \
  -out "$pki/cert.pem" -days 2 -extfile "$pki/leaf.ext"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=critical,timeStamping >"$pki/tsa.ext"
quietly openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/tsa-key.pem" \
  -out "$pki/tsa.csr" -subj '/CN=pfxpack signing test time stamps'
quietly openssl x509 -req -in "$pki/tsa.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca-key.pem" \
  -out "$pki/tsa.pem" -days 2 -extfile "$pki/tsa.ext"
cat >"$pki/tsa.cnf" <<CNF
[tsa]
default_tsa = test
[test]
serial = $pki/tsa-serial
crypto_device = builtin
signer_cert = $pki/tsa.pem
certs = $pki/ca.pem
signer_key = $pki/tsa-key.pem
signer_digest = sha256
# 2.999: the arc X.660 keeps for examples.
default_policy = 2.999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
CNF
password="signing test $RANDOM$RANDOM"
"$p12_export" "$pki/cert.pem" "$pki/key.pem" "$pki/ca.pem" "$pki/signing.p12" "$password"
stage_end

# package.sh on a copy of the build's output, with osslsigncode behind a
# wrapper that records its arguments.
stage "signed release"
python3 "$here/timestamp-server.py" "$pki/tsa.cnf" >"$work/tsa-port" 2>"$work/tsa.log" &
tsa_pid=$!
for _ in $(seq 100); do
  [[ -s $work/tsa-port ]] && break
  sleep 0.1
done
tsa_port=$(cat "$work/tsa-port")
[[ -n $tsa_port ]] || { cat "$work/tsa.log" >&2; echo "the time-stamp server did not start" >&2; exit 1; }
release="$work/release"
mkdir -p "$release" "$work/bin"
cp "$exe" "$cli" "$windows_build/CMakeCache.txt" "$release/"
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-args"
exec "$real_osslsigncode" "\$@"
WRAPPER
chmod +x "$work/bin/osslsigncode"
PATH="$work/bin:$PATH" PFXPACK_WINDOWS_BUILD="$release" PFXPACK_SIGN_P12="$pki/signing.p12" \
  PFXPACK_SIGN_PASSWORD="$password" PFXPACK_SIGN_TIMESTAMP_URL="http://127.0.0.1:$tsa_port/" \
  quietly "$here/package.sh" ||
  { cat "$work/tsa.log" >&2; echo "package.sh could not make a signed release" >&2; exit 1; }
stage_end

stage "checks"
name=$(cd "$release" && ls pfxpack-*-win64.zip)
name=${name%.zip}
download="$work/download"
mkdir "$download"
cp "$release/$name.zip" "$release/$name-unsigned.exe" "$release/$name-cli-unsigned.exe" \
  "$release/SHA256SUMS" "$download/"
(cd "$download" && python3 -m zipfile -e "$name.zip" .)
# verify_release_exe PROGRAM BUILT UNSIGNED: the zip's PROGRAM is signed
# with a time stamp by the test CA's certificate alone, and removing its
# signature gives BUILT back, which is also UNSIGNED beside the zip.
verify_release_exe() {
  local signed="$download/$name/$1" built=$2 unsigned=$3
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$signed" \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; test_fail "the zip's $1 does not verify against the test CA"; }
  grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log" ||
    { cat "$work/verify.log"; test_fail "the zip's $1 carries no verified time stamp"; }
  if osslsigncode verify -CAfile "$pki/other-ca.pem" -in "$signed" >/dev/null 2>&1; then
    test_fail "the zip's $1 verifies against a CA that did not issue its certificate"
  fi
  cmp -s "$signed" "$built" && test_fail "the zip's $1 is the unsigned one"
  quietly osslsigncode remove-signature -in "$signed" -out "$work/back-$1" &&
    cmp "$work/back-$1" "$built" || test_fail "removing the signature of $1 does not give back the built exe"
  cmp "$download/$unsigned" "$built" || test_fail "$unsigned is not the built $1"
}
verify_release_exe pfxpack.exe "$exe" "$name-unsigned.exe"
verify_release_exe pfxpack-cli.exe "$cli" "$name-cli-unsigned.exe"
signed="$download/$name/pfxpack.exe"
(cd "$download" && quietly sha256sum -c SHA256SUMS) || test_fail "SHA256SUMS does not check out"
[[ $(wc -l <"$download/SHA256SUMS") -eq 5 ]] || test_fail "SHA256SUMS does not list five files"
version=$(osslsigncode --version | sed -n '1s/,.*//p')
python3 -c 'import json, sys
sys.exit(f"Tool: {sys.argv[2]}" not in json.load(open(sys.argv[1]))["creationInfo"]["creators"])' \
  "$download/$name/pfxpack.spdx.json" "${version// /-}" ||
  test_fail "the bill of materials does not name $version among its creators"
grep -qF -- "$password" "$work/osslsigncode-args" &&
  test_fail "the password stood on osslsigncode's command line"
grep -q -- '-readpass' "$work/osslsigncode-args" || test_fail "osslsigncode was not given -readpass"
stage_end

# sign.sh on its own, as a release engineer may call it: it keeps its
# input, leaves an output as it was unless the signing succeeds, refuses a
# signed input, and signs without a time stamp only when told to.
stage "sign.sh refusals"
cases="$work/cases"
mkdir "$cases"
cp "$exe" "$cases/app.exe"
ln "$cases/app.exe" "$cases/hard.exe"
ln -s app.exe "$cases/link.exe"
app_sum=$(sha256sum <"$cases/app.exe")
# An exe that no signature can be removed from again to give it back: its
# length is no multiple of 8, and signing pads it.
cp "$exe" "$cases/odd.exe"
printf x >>"$cases/odd.exe"
echo earlier >"$cases/out.exe"
# sign [VAR=VALUE...] UNSIGNED SIGNED: sign.sh with the test certificate and
# time-stamp server, and any variables given set (or emptied) for it; its
# output in $work/sign.out.
sign() {
  local settings=(PFXPACK_SIGN_P12="$pki/signing.p12" PFXPACK_SIGN_PASSWORD="$password"
    PFXPACK_SIGN_TIMESTAMP_URL="http://127.0.0.1:$tsa_port/")
  while [[ $1 == *=* ]]; do
    settings+=("$1")
    shift
  done
  env "${settings[@]}" "$here/sign.sh" "$@" >"$work/sign.out" 2>&1
}
# refused TEXT [VAR=VALUE...] UNSIGNED SIGNED: sign fails, saying TEXT.
refused() {
  local text=$1
  shift
  if sign "$@"; then
    test_fail "sign.sh $* succeeded"
  elif ! grep -qF -- "$text" "$work/sign.out"; then
    cat "$work/sign.out" >&2
    test_fail "sign.sh $* did not say \"$text\""
  fi
}
for output in "$cases/app.exe" "$cases/./app.exe" "$cases/hard.exe" "$cases/link.exe"; do
  refused "is $cases/app.exe itself" "$cases/app.exe" "$output"
done
[[ $(sha256sum <"$cases/app.exe") == "$app_sum" ]] || test_fail "sign.sh changed its own input"
refused "$signed is signed already" "$signed" "$cases/resigned.exe"
[[ ! -e $cases/resigned.exe ]] || test_fail "signing a signed exe left an output"
refused "osslsigncode could not sign" PFXPACK_SIGN_PASSWORD=wrong "$cases/app.exe" \
  "$cases/out.exe"
refused "does not give it back byte for byte" "$cases/odd.exe" "$cases/out.exe"
refused "no time-stamp server" PFXPACK_SIGN_TIMESTAMP_URL= "$cases/app.exe" "$cases/out.exe"
refused "no time-stamp server" "PFXPACK_SIGN_TIMESTAMP_URL= " "$cases/app.exe" "$cases/out.exe"
[[ $(cat "$cases/out.exe") == earlier ]] || test_fail "a refused or failed signing changed the output"
# Told to, it signs without a time stamp, saying so; and it replaces an
# existing output once the signature is made.
if sign PFXPACK_SIGN_TIMESTAMP_URL= PFXPACK_SIGN_NO_TIMESTAMP=1 "$cases/app.exe" "$cases/out.exe"; then
  grep -q "WARNING: signing WITHOUT A TIME STAMP" "$work/sign.out" ||
    test_fail "signing without a time stamp gave no warning"
  osslsigncode verify -CAfile "$pki/ca.pem" -in "$cases/out.exe" >"$work/verify-out.log" 2>&1 ||
    { cat "$work/verify-out.log" >&2; test_fail "the output signed without a time stamp does not verify"; }
  grep -q '^Timestamp Server Signature verification: ok' "$work/verify-out.log" &&
    test_fail "the output signed without a time stamp has one"
else
  cat "$work/sign.out" >&2
  test_fail "sign.sh did not sign without a time stamp when told to"
fi
leftovers=$(find "$cases" -name '.sign-*')
[[ -z $leftovers ]] || test_fail "sign.sh left temporary files: $leftovers"
stage_end

print_stages
test_done
echo "The signed release checks out: $version, verified against the test CA."
