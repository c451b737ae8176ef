#!/usr/bin/env python3
"""Builds known-answer.p12 without pfxpack's encoder.

The file packs cert-rsa2048.der and key-rsa2048.der with the CA
certificates issuing.der, intermediate.der and root.der (all made by
generate.sh) under the password PASSWORD and the three salts below. Every
DER element is written out here from the layout of RFC 7292, RFC 5208 and
RFC 8017; the key derivation of RFC 7292 Appendix B.2 is written out too.
Only primitives come from elsewhere: SHA-1 and HMAC-SHA1 from the Python
cryptography package, RC2-40-CBC and DES-EDE3-CBC from `openssl enc`, and
the RSA key's numbers from cryptography's DER key loader.

The writer's test encodes the same inputs with the same salts and compares
the bytes. Run again only when the inputs change:

    python3 make-known-answer.py
"""

import pathlib
import subprocess

from cryptography.hazmat.primitives import hashes, hmac, serialization

HERE = pathlib.Path(__file__).resolve().parent
LEAF = "cert-rsa2048.der"
KEY = "key-rsa2048.der"
CAS = ["issuing.der", "intermediate.der", "root.der"]
PASSWORD = "p\u00e4ss\u20ac"  # "päss€": two characters outside ASCII
KEY_BAG_SALT = bytes.fromhex("0102030405060708")
CERT_SAFE_SALT = bytes.fromhex("1112131415161718")
MAC_SALT = bytes.fromhex("2122232425262728")
PBE_ITERATIONS = 2048
OUTPUT = "known-answer.p12"

# --- DER (X.690) ------------------------------------------------------------


def tlv(tag, contents):
    n = len(contents)
    if n < 0x80:
        length = bytes([n])
    else:
        digits = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(digits)]) + digits
    return bytes([tag]) + length + contents


def integer(value):
    # Shortest two's complement; only non-negative values occur here.
    contents = value.to_bytes(value.bit_length() // 8 + 1, "big")
    return tlv(0x02, contents)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = b""
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(chunk)
    return tlv(0x06, out)


def sequence(*elements):
    return tlv(0x30, b"".join(elements))


def set_of(*elements):
    # Each SET written here holds at most one element, so no sorting.
    assert len(elements) <= 1
    return tlv(0x31, b"".join(elements))


def octet_string(data):
    return tlv(0x04, data)


def explicit0(element):
    return tlv(0xA0, element)


NULL = b"\x05\x00"
DATA = oid("1.2.840.113549.1.7.1")
ENCRYPTED_DATA = oid("1.2.840.113549.1.7.6")
CERT_BAG = oid("1.2.840.113549.1.12.10.1.3")
SHROUDED_KEY_BAG = oid("1.2.840.113549.1.12.10.1.2")
X509_CERTIFICATE = oid("1.2.840.113549.1.9.22.1")
LOCAL_KEY_ID = oid("1.2.840.113549.1.9.21")
PBE_SHA_3DES = oid("1.2.840.113549.1.12.1.3")
PBE_SHA_RC2_40 = oid("1.2.840.113549.1.12.1.6")
SHA1 = oid("1.3.14.3.2.26")
RSA_ENCRYPTION = oid("1.2.840.113549.1.1.1")

# --- Primitives -------------------------------------------------------------


def sha1(data):
    digest = hashes.Hash(hashes.SHA1())
    digest.update(data)
    return digest.finalize()


def hmac_sha1(key, data):
    mac = hmac.HMAC(key, hashes.SHA1())
    mac.update(data)
    return mac.finalize()


def bmp_string(text):
    # RFC 7292 B.1: big-endian UCS-2 with a two-byte terminator.
    return text.encode("utf-16-be") + b"\x00\x00"


def repeat_to_multiple(data, v):
    if not data:
        return b""
    size = v * -(-len(data) // v)
    return (data * (size // len(data) + 1))[:size]


def pkcs12_kdf(purpose, salt, password, iterations, n):
    """RFC 7292 Appendix B.2 with SHA-1 (u = 20, v = 64)."""
    u, v = 20, 64
    d = bytes([purpose]) * v
    i_bytes = bytearray(repeat_to_multiple(salt, v) + repeat_to_multiple(password, v))
    out = b""
    blocks = -(-n // u)
    for block in range(blocks):
        a = sha1(d + bytes(i_bytes))
        for _ in range(iterations - 1):
            a = sha1(a)
        out += a
        if block + 1 < blocks:
            b = int.from_bytes((a * (v // u + 1))[:v], "big")
            for j in range(0, len(i_bytes), v):
                ij = (int.from_bytes(i_bytes[j : j + v], "big") + b + 1) % (1 << (8 * v))
                i_bytes[j : j + v] = ij.to_bytes(v, "big")
    return out[:n]


def pad(data):
    # RFC 5652 6.3 to the 8-byte block of DES and RC2.
    k = 8 - len(data) % 8
    return data + bytes([k]) * k


def openssl_cbc_encrypt(cipher, key, iv, plaintext):
    command = ["openssl", "enc", "-e", "-" + cipher, "-K", key.hex(), "-iv", iv.hex(), "-nopad"]
    if cipher.startswith("rc2"):
        # RC2 lives in OpenSSL 3's legacy provider.
        command += ["-provider", "legacy", "-provider", "default"]
    result = subprocess.run(command, input=pad(plaintext), capture_output=True, check=True)
    return result.stdout


def pbe_encrypt(cipher, key_bytes, salt, password, plaintext):
    key = pkcs12_kdf(1, salt, password, PBE_ITERATIONS, key_bytes)
    iv = pkcs12_kdf(2, salt, password, PBE_ITERATIONS, 8)
    return openssl_cbc_encrypt(cipher, key, iv, plaintext)


def pbe_params(salt):
    return sequence(octet_string(salt), integer(PBE_ITERATIONS))


# --- The file ---------------------------------------------------------------


def rsa_private_key_info(pkcs8_der):
    # The numbers are read from the key file; the structure is written here,
    # with the CRT values recomputed from d and the primes (RFC 8017 3.2).
    key = serialization.load_der_private_key(pkcs8_der, password=None)
    numbers = key.private_numbers()
    p, q, d = numbers.p, numbers.q, numbers.d
    rsa_private_key = sequence(
        integer(0),
        integer(numbers.public_numbers.n),
        integer(numbers.public_numbers.e),
        integer(d),
        integer(p),
        integer(q),
        integer(d % (p - 1)),
        integer(d % (q - 1)),
        integer(pow(q, -1, p)),
    )
    return sequence(integer(0), sequence(RSA_ENCRYPTION, NULL), octet_string(rsa_private_key))


def cert_bag(der, attributes):
    cert = sequence(X509_CERTIFICATE, explicit0(octet_string(der)))
    return sequence(CERT_BAG, explicit0(cert), attributes)


def build():
    password = bmp_string(PASSWORD)
    leaf = (HERE / LEAF).read_bytes()
    cas = [(HERE / name).read_bytes() for name in CAS]

    local_key_id = sequence(LOCAL_KEY_ID, set_of(octet_string(sha1(leaf))))
    attributes = set_of(local_key_id)

    # The key bag: PKCS#8 shrouded with pbeWithSHAAnd3-KeyTripleDES-CBC.
    private_key_info = rsa_private_key_info((HERE / KEY).read_bytes())
    shrouded = pbe_encrypt("des-ede3-cbc", 24, KEY_BAG_SALT, password, private_key_info)
    encrypted_key_info = sequence(
        sequence(PBE_SHA_3DES, pbe_params(KEY_BAG_SALT)), octet_string(shrouded)
    )
    key_bag = sequence(SHROUDED_KEY_BAG, explicit0(encrypted_key_info), attributes)

    # The certificate safe: leaf first, CA bags with an empty attribute SET.
    bags = [cert_bag(leaf, attributes)] + [cert_bag(ca, set_of()) for ca in cas]
    cert_safe_contents = sequence(*bags)
    cert_ciphertext = pbe_encrypt("rc2-40-cbc", 5, CERT_SAFE_SALT, password, cert_safe_contents)
    encrypted_data = sequence(
        integer(0),
        sequence(
            DATA,
            sequence(PBE_SHA_RC2_40, pbe_params(CERT_SAFE_SALT)),
            tlv(0x80, cert_ciphertext),  # encryptedContent [0] IMPLICIT
        ),
    )
    cert_safe = sequence(ENCRYPTED_DATA, explicit0(encrypted_data))
    key_safe = sequence(DATA, explicit0(octet_string(sequence(key_bag))))
    authenticated_safe = sequence(cert_safe, key_safe)

    mac_key = pkcs12_kdf(3, MAC_SALT, password, 1, 20)
    mac = hmac_sha1(mac_key, authenticated_safe)
    mac_data = sequence(sequence(sequence(SHA1), octet_string(mac)), octet_string(MAC_SALT))

    return sequence(integer(3), sequence(DATA, explicit0(octet_string(authenticated_safe))), mac_data)


def main():
    pfx = build()
    (HERE / OUTPUT).write_bytes(pfx)
    # A peer must accept it: the MAC checks and both safes decrypt.
    subprocess.run(
        ["openssl", "pkcs12", "-legacy", "-in", str(HERE / OUTPUT),
         "-passin", "pass:" + PASSWORD, "-nodes", "-out", "/dev/null"],
        check=True,
    )
    print(f"{OUTPUT}: {len(pfx)} bytes")


if __name__ == "__main__":
    main()
