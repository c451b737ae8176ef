#!/usr/bin/env python3
"""Finds a wrong password for a legacy-encrypted (DEK-Info) key whose
decryption happens to end in a valid RFC 1423 padding, so that the padding
test passes and only the bytes show that the password is wrong.

Usage: find-padding-password.py KEY.pem OUT.txt
Tries "wrong-1", "wrong-2", ... in order (about one in 250 passes for a
16-byte block) and writes the first such password to OUT.txt, without a
line end. Deterministic for a given key file.
"""
import base64
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

CIPHERS = {"AES-128-CBC": 16, "AES-192-CBC": 24, "AES-256-CBC": 32}


def legacy_key(password, salt, size):
    # D1 = MD5(password || salt), Di = MD5(D(i-1) || password || salt).
    out, d = b"", b""
    while len(out) < size:
        d = hashlib.md5(d + password + salt).digest()
        out += d
    return out[:size]


def main(key_path, out_path):
    lines = open(key_path, "rb").read().decode("ascii").splitlines()
    dek = next(l for l in lines if l.startswith("DEK-Info:")).split(":", 1)[1].strip()
    name, iv_hex = dek.split(",", 1)
    iv = bytes.fromhex(iv_hex)
    body_lines = lines[lines.index("") + 1 : -1] if "" in lines else []
    body = base64.b64decode("".join(body_lines))
    for i in range(1, 1_000_000):
        password = f"wrong-{i}".encode()
        key = legacy_key(password, iv[:8], CIPHERS[name])
        d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        plain = d.update(body) + d.finalize()
        n = plain[-1]
        if 1 <= n <= 16 and plain[-n:] == bytes([n]) * n:
            # The interesting case: bytes that are no key structure at all
            # (a SEQUENCE whose first element is an INTEGER).
            if not (plain[0] == 0x30 and 0x02 in plain[1:6]):
                open(out_path, "wb").write(password)
                print(f"{key_path}: {password.decode()} (padding {n})")
                return
    sys.exit("no password found")


if __name__ == "__main__":
    main(*sys.argv[1:])
