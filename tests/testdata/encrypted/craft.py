#!/usr/bin/env python3
"""Crafts the encrypted-key fixtures that no tool writes.

Usage: craft.py RSA_PKCS1_DER EC_SEC1_DER EC_PKCS8_DER

Writes, next to this script:
  ec-legacy-empty.pem   legacy PEM encryption (AES-128-CBC) with the empty
                        password, which openssl and python-cryptography refuse
  pkcs8-legacy.pem      a PRIVATE KEY block under legacy PEM encryption
                        (DES-EDE3-CBC), which only a SEC 1 reader ever sees
  legacy-check.pem      the RSA key under legacy AES-256-CBC with the usual
                        password; the generator script has openssl read it back
                        to check this file's key chain
  pbes2-*.der           EncryptedPrivateKeyInfo (RFC 5958, RFC 8018) variants
                        of the EC key, for the structural reading rules
The key derivations here are written from RFC 1423 and RFC 8018 directly
(hashlib), independent of the C++ code under test.
"""
import base64
import hashlib
import os
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = b"pfxpack-test"

OID_PBES2 = "1.2.840.113549.1.5.13"
OID_PBKDF2 = "1.2.840.113549.1.5.12"
OID_HMAC_SHA1 = "1.2.840.113549.2.7"
OID_HMAC_SHA256 = "1.2.840.113549.2.9"
OID_HMAC_SHA512 = "1.2.840.113549.2.11"
OID_HMAC_SHA3_256 = "2.16.840.1.101.3.4.2.14"
OID_AES128_CBC = "2.16.840.1.101.3.4.1.2"
OID_AES256_CBC = "2.16.840.1.101.3.4.1.42"


# --- DER (X.690) ------------------------------------------------------------

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def octets(b):
    return tlv(0x04, b)


def integer(v):
    n = max(1, (v.bit_length() + 8) // 8)
    return tlv(0x02, v.to_bytes(n, "big", signed=True))


def null():
    return tlv(0x05, b"")


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for i, arc in enumerate([arcs[0] * 40 + arcs[1]] + arcs[2:]):
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def pem(block_type, der, headers=()):
    lines = [f"-----BEGIN {block_type}-----"]
    lines += [f"{k}: {v}" for k, v in headers]
    if headers:
        lines.append("")
    b64 = base64.b64encode(der).decode()
    lines += [b64[i:i + 64] for i in range(0, len(b64), 64)]
    lines.append(f"-----END {block_type}-----")
    return ("\n".join(lines) + "\n").encode()


# --- Legacy PEM encryption (RFC 1423, widened to 3DES and AES) --------------

def legacy_key(password, salt, size):
    out, d = b"", b""
    while len(out) < size:
        d = hashlib.md5(d + password + salt).digest()
        out += d
    return out[:size]


def legacy_encrypt(block_type, der, password, name, iv):
    key_size, algorithm = {
        "AES-128-CBC": (16, algorithms.AES),
        "AES-256-CBC": (32, algorithms.AES),
        "DES-EDE3-CBC": (24, TripleDES),
    }[name]
    key = legacy_key(password, iv[:8], key_size)
    padder = padding.PKCS7(len(iv) * 8).padder()
    data = padder.update(der) + padder.finalize()
    enc = Cipher(algorithm(key), modes.CBC(iv)).encryptor()
    body = enc.update(data) + enc.finalize()
    headers = [("Proc-Type", "4,ENCRYPTED"), ("DEK-Info", f"{name},{iv.hex().upper()}")]
    return pem(block_type, body, headers)


# --- Encrypted PKCS#8 (RFC 5958, PBES2 of RFC 8018) --------------------------

def pbes2(plain, *, count=2048, prf_oid=None, prf_params=None, key_length=None,
          derive_digest="sha1", trailing=False, salt=bytes(range(1, 9)),
          iv=bytes(range(0x10, 0x20)), cipher_oid=OID_AES128_CBC):
    """An EncryptedPrivateKeyInfo of plain under PBES2/PBKDF2 and AES-CBC.

    prf_oid names the prf written into the structure; derive_digest is the
    HMAC digest the key is actually derived with, so that the two can differ.
    prf_params is the prf's parameters element (NULL when not given).
    trailing adds an extra element at the end of every SEQUENCE and bytes
    after the outer one.
    """
    key_size = 16 if cipher_oid == OID_AES128_CBC else 32
    # RFC 8018 5.2: a count of 0 or 1 both compute U1 alone.
    key = hashlib.pbkdf2_hmac(derive_digest, PASSWORD, salt, max(count, 1), key_size)
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    encrypted = enc.update(data) + enc.finalize()

    extra = null() if trailing else b""
    kdf_params = [octets(salt), integer(count)]
    if key_length is not None:
        kdf_params.append(integer(key_length))
    if prf_oid is not None:
        kdf_params.append(seq(oid(prf_oid), prf_params or null(), extra))
    kdf_params.append(extra)
    info = seq(
        seq(oid(OID_PBES2),
            seq(seq(oid(OID_PBKDF2), seq(*kdf_params), extra),
                seq(oid(cipher_oid), octets(iv), extra),
                extra),
            extra),
        octets(encrypted),
        extra)
    return info + (b"\x00\x01\x02" if trailing else b"")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    rsa_der, ec_der, ec_pkcs8 = (open(p, "rb").read() for p in sys.argv[1:4])

    write("ec-legacy-empty.pem",
          legacy_encrypt("EC PRIVATE KEY", ec_der, b"", "AES-128-CBC", bytes(range(0xA0, 0xB0))))
    write("pkcs8-legacy.pem",
          legacy_encrypt("PRIVATE KEY", ec_pkcs8, PASSWORD, "DES-EDE3-CBC", bytes(range(0xC0, 0xC8))))
    write("legacy-check.pem",
          legacy_encrypt("RSA PRIVATE KEY", rsa_der, PASSWORD, "AES-256-CBC", bytes(range(0xD0, 0xE0))))

    # keyLength (RFC 8018 A.2) before no prf and before a prf.
    write("pbes2-keylength.der", pbes2(ec_pkcs8, key_length=16))
    write("pbes2-keylength-sha256-prf.der",
          pbes2(ec_pkcs8, key_length=16, prf_oid=OID_HMAC_SHA256, derive_digest="sha256"))
    # hmacWithSHA1 written out, which openssl leaves to the default.
    write("pbes2-sha1-prf.der", pbes2(ec_pkcs8, prf_oid=OID_HMAC_SHA1, derive_digest="sha1"))
    write("pbes2-sha512-prf.der", pbes2(ec_pkcs8, prf_oid=OID_HMAC_SHA512, derive_digest="sha512"))
    # A prf outside RFC 8018's list.
    write("pbes2-sha3-256-prf.der",
          pbes2(ec_pkcs8, prf_oid=OID_HMAC_SHA3_256, derive_digest="sha3_256"))
    write("pbes2-sha256-prf-aes256.der",
          pbes2(ec_pkcs8, prf_oid=OID_HMAC_SHA256, derive_digest="sha256", cipher_oid=OID_AES256_CBC))
    write("pbes2-count0.der", pbes2(ec_pkcs8, count=0))
    write("pbes2-count1.der", pbes2(ec_pkcs8, count=1))
    write("pbes2-count-negative.der", pbes2(ec_pkcs8, count=-1))
    write("pbes2-empty-salt.der", pbes2(ec_pkcs8, salt=b""))
    # The prf's parameters are any one element and are not examined.
    write("pbes2-trailing.der",
          pbes2(ec_pkcs8, prf_oid=OID_HMAC_SHA256, prf_params=integer(5), derive_digest="sha256",
                trailing=True))


if __name__ == "__main__":
    main()
