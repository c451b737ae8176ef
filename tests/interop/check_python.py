#!/usr/bin/env python3
"""Python's `cryptography`: pkcs12.load_key_and_certificates checks the MAC
and decrypts both safes; the key must match the input key (public numbers,
private value, and a signature that the leaf's public key verifies) and the
certificates must be the input leaf and the CA file, in order.

Cases and passwords are those of lib.sh; a row whose expectation is not "ok"
is a limitation of this consumer and must give the same outcome on the file
`openssl pkcs12 -export -legacy` wrote from the same inputs."""

import os
import re
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.serialization import pkcs12

DATA = os.environ["INTEROP_DATA"]
OUT = os.environ["INTEROP_OUT"]
ASCII_PASSWORD = "s3cret-Interop"
UTF8_PASSWORD = "pässwörd€"

# Up to cryptography 41 (OpenSSL backend, Debian 12 ships 38) a 3-prime key
# loads and signs, but private_numbers() shows two primes only; later
# versions refuse the key. Either way: the same as on openssl's file.
ROWS = [
    ("rsa2048", r"ok"),
    ("rsa3prime", r"ok \(private numbers not comparable\)|refused: ValueError: Invalid key"),
    ("p224", r"ok"),
    ("p256", r"ok"),
    ("p384", r"ok"),
    ("p521", r"ok"),
    ("p256-utf8", r"ok"),
    ("p256:badpass", r"refused: ValueError: Invalid password or PKCS12 data"),
]


def fixture(name):
    return name.split(":")[0].removesuffix("-utf8")


def password(name):
    if name.endswith(":badpass"):
        return "not-the-password"
    return UTF8_PASSWORD if "-utf8" in name else ASCII_PASSWORD


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expected_certs(name):
    """DER of the leaf, then of each CA certificate in file order."""
    pem = read(f"{DATA}/{fixture(name)}.crt.pem") + read(f"{DATA}/ca.pem")
    blocks = re.findall(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", pem, re.S)
    return [x509.load_pem_x509_certificate(b).public_bytes(serialization.Encoding.DER) for b in blocks]


def signs_for(key, cert):
    """A signature by key that cert's public key accepts."""
    message = b"pfxpack interop"
    if isinstance(key, rsa.RSAPrivateKey):
        sig = key.sign(message, padding.PKCS1v15(), hashes.SHA256())
        cert.public_key().verify(sig, message, padding.PKCS1v15(), hashes.SHA256())
    else:
        sig = key.sign(message, ec.ECDSA(hashes.SHA256()))
        cert.public_key().verify(sig, message, ec.ECDSA(hashes.SHA256()))


def observe(name, p12):
    try:
        key, cert, cas = pkcs12.load_key_and_certificates(read(p12), password(name).encode())
    except Exception as e:  # the consumer's own refusal is the outcome
        return f"refused: {type(e).__name__}: {e}"
    der = serialization.Encoding.DER
    got = [cert.public_bytes(der)] + [c.public_bytes(der) for c in cas]
    if got != expected_certs(name):
        return "certificates differ from the leaf and CA file"
    if key.public_key().public_numbers() != cert.public_key().public_numbers():
        return "key does not belong to the leaf"
    signs_for(key, cert)
    expected = serialization.load_pem_private_key(read(f"{DATA}/{fixture(name)}.key.pem"), None)
    if key.private_numbers() != expected.private_numbers():
        return "private numbers differ from the input key"
    if isinstance(key, rsa.RSAPrivateKey):
        n = key.private_numbers()
        if n.p * n.q != n.public_numbers.n:
            return "ok (private numbers not comparable)"
    return "ok"


def main():
    failures = 0
    for name, expect in ROWS:
        ours = f"{OUT}/{name.split(':')[0]}.p12"
        got = observe(name, ours)
        if expect == "ok":
            ok = got == "ok"
            print(f"{'PASS' if ok else 'FAIL'} python {name}: {got}")
        else:
            ref = observe(name, ours.removesuffix(".p12") + ".ref.p12")
            ok = re.fullmatch(expect, got) is not None and got == ref
            print(f"{'PASS' if ok else 'FAIL'} python {name}: {got} (openssl's file: {ref})")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
