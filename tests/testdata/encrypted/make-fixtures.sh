#!/usr/bin/env bash
# Regenerates the encrypted-key fixtures of tests/encrypted_keys_test.cpp.
# Needs openssl (3.x), ssh-keygen and python3 with python3-cryptography.
# The outputs are committed; the test suite never runs this script.
#
# Every encrypted fixture holds one of two base keys, rsa.pem (RSA 1024,
# PKCS#1) or ec.pem (P-256, SEC 1), so a test can compare what it decrypts
# with the plain key. Passwords: "pfxpack-test" unless the name says
# "empty" (the empty password) or "nonascii" ("pässwörd", UTF-8).
set -euo pipefail
cd "$(dirname "$0")"

pass=pfxpack-test
nonascii=$'p\xc3\xa4ssw\xc3\xb6rd'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl genrsa -traditional -out rsa.pem 1024
openssl ecparam -name prime256v1 -genkey -noout -out ec.pem
openssl req -new -x509 -key rsa.pem -subj /CN=pfxpack-rsa -days 36500 -out rsa-cert.pem
openssl req -new -x509 -key ec.pem -subj /CN=pfxpack-ec -days 36500 -out ec-cert.pem

# Legacy PEM encryption ("DEK-Info"), every cipher the legacy form accepts.
for c in des des3 aes128 aes192 aes256; do
  # Single DES lives in the legacy provider; without it openssl writes the
  # key in the clear.
  openssl rsa -provider legacy -provider default -in rsa.pem -traditional -"$c" \
    -passout pass:"$pass" -out "rsa-$c.pem"
  grep -q "^DEK-Info: " "rsa-$c.pem"
done
openssl ec -in ec.pem -des3 -passout pass:"$pass" -out ec-des3.pem
openssl ec -in ec.pem -aes256 -passout pass:"$nonascii" -out ec-aes256-nonascii.pem
openssl dsaparam -genkey -noout -out "$tmp/dsa.pem" 1024
openssl dsa -in "$tmp/dsa.pem" -des3 -passout pass:"$pass" -out dsa-des3.pem

# ssh-keygen rewrites a key file in place under a new passphrase.
for k in rsa ec; do
  cp "$k.pem" "$tmp/$k-ssh"
  chmod 600 "$tmp/$k-ssh"
  ssh-keygen -q -p -m PEM -P "" -N "$pass" -f "$tmp/$k-ssh"
  cp "$tmp/$k-ssh" "$k-ssh-keygen.pem"
done

# Encrypted PKCS#8 (PBES2 + PBKDF2).
openssl pkcs8 -topk8 -in rsa.pem -v2 aes-128-cbc -v2prf hmacWithSHA1 -passout pass:"$pass" -out rsa-pkcs8-aes128-sha1.pem
openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:"$pass" -out rsa-pkcs8-aes256-sha256.pem
openssl pkcs8 -topk8 -in rsa.pem -v2 des3 -v2prf hmacWithSHA1 -passout pass:"$pass" -out rsa-pkcs8-des3-sha1.pem
openssl pkcs8 -topk8 -in ec.pem -v2 aes-128-cbc -v2prf hmacWithSHA256 -passout pass: -out ec-pkcs8-aes128-empty.pem
openssl pkcs8 -topk8 -in ec.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:"$nonascii" -out ec-pkcs8-aes256-nonascii.pem
# Every other PRF that RFC 8018 names and openssl writes, with each cipher.
for prf in SHA224 SHA384 SHA512 SHA512-224 SHA512-256; do
  for c in aes128 aes256 des3; do
    openssl pkcs8 -topk8 -in ec.pem -v2 "$c" -v2prf "hmacWith$prf" -passout pass:"$pass" \
      -out "ec-pkcs8-$c-$(tr 'A-Z' 'a-z' <<<"$prf").pem"
  done
done
# A PRF that openssl writes but RFC 8018 does not name.
openssl pkcs8 -topk8 -in ec.pem -v2 aes256 -v2prf hmacWithMD5 -passout pass:"$pass" -out ec-pkcs8-aes256-md5.pem
# Refused schemes: PBES1 and a PKCS#12 PBE (RFC 7292 appendix C), and
# AES-192 under PBES2.
openssl pkcs8 -topk8 -in ec.pem -v1 PBE-SHA1-3DES -passout pass:"$pass" -out ec-pkcs8-pkcs12pbe.pem
openssl pkcs8 -topk8 -provider legacy -provider default -in ec.pem -v1 PBE-MD5-DES -passout pass:"$pass" -out ec-pkcs8-pbes1.pem
openssl pkcs8 -topk8 -in ec.pem -v2 aes-192-cbc -passout pass:"$pass" -out ec-pkcs8-aes192.pem
openssl pkcs8 -topk8 -in ec.pem -scrypt -passout pass:"$pass" -out ec-pkcs8-scrypt.pem

# Keys of kinds that PKCS#12 export here does not take, encrypted: the
# right password must give the reason, not a wrong-password text.
openssl genpkey -algorithm ed25519 -out "$tmp/ed25519.pem"
openssl genpkey -algorithm rsa-pss -pkeyopt rsa_keygen_bits:1024 -out "$tmp/rsa-pss.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -out "$tmp/brainpool.pem"
for k in ed25519 rsa-pss brainpool; do
  openssl pkcs8 -topk8 -in "$tmp/$k.pem" -v2 aes-256-cbc -v2prf hmacWithSHA256 \
    -passout pass:"$pass" -out "$k-pkcs8-aes256.pem"
done
# A wrong password for rsa-aes128.pem whose decryption ends in a valid
# padding by chance.
python3 find-padding-password.py rsa-aes128.pem rsa-aes128-wrong-password-valid-padding.txt

# python-cryptography's best available encryption, both formats.
python3 - "$nonascii" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization as s
password = sys.argv[1].encode("utf-8", "surrogateescape")
for base, fmt, out in [("rsa.pem", s.PrivateFormat.TraditionalOpenSSL, "rsa-python-legacy-nonascii.pem"),
                       ("ec.pem", s.PrivateFormat.PKCS8, "ec-python-pkcs8-nonascii.pem")]:
    key = s.load_pem_private_key(open(base, "rb").read(), None)
    open(out, "wb").write(key.private_bytes(s.Encoding.PEM, fmt, s.BestAvailableEncryption(password)))
PY

# What no tool writes.
openssl rsa -in rsa.pem -traditional -outform DER -out "$tmp/rsa.der"
openssl ec -in ec.pem -outform DER -out "$tmp/ec.der"
openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out "$tmp/ec-pkcs8.der"
python3 craft.py "$tmp/rsa.der" "$tmp/ec.der" "$tmp/ec-pkcs8.der"

# Cross-checks of the crafted files against openssl.
openssl rsa -in legacy-check.pem -passin pass:"$pass" -traditional -outform DER -out "$tmp/check.der"
cmp "$tmp/rsa.der" "$tmp/check.der"
openssl pkey -in ec.pem -outform DER -out "$tmp/ec-pkey.der"
for f in pbes2-sha256-prf-aes256.der pbes2-keylength-sha256-prf.der pbes2-sha1-prf.der pbes2-sha512-prf.der; do
  openssl pkey -inform DER -in "$f" -passin pass:"$pass" -outform DER -out "$tmp/check.der"
  cmp "$tmp/ec-pkey.der" "$tmp/check.der"
done
rm legacy-check.pem pbes2-sha256-prf-aes256.der
echo "fixtures written"
