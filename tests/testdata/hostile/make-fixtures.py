#!/usr/bin/env python3
"""Writes the oversized but consistent key used by the hostile-input tests:
a PKCS#1 RSA key with a 16,384-bit modulus made of 64 primes of 256 bits.
Primes come from `openssl prime -generate`; the DER is written here by hand
(RFC 8017 A.1.2, version 1 with otherPrimeInfos). The output is committed;
the tests never run this script."""
import math
import subprocess


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def integer(v):
    body = v.to_bytes(v.bit_length() // 8 + 1, "big") if v else b"\x00"
    return tlv(0x02, body)


def seq(*items):
    return tlv(0x30, b"".join(items))


def prime(bits):
    out = subprocess.run(["openssl", "prime", "-generate", "-bits", str(bits)],
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip())


e = 65537
while True:
    primes = [prime(256) for _ in range(64)]
    if len(set(primes)) == len(primes) and all(math.gcd(e, p - 1) == 1 for p in primes):
        break
n = math.prod(primes)
lam = math.lcm(*(p - 1 for p in primes))
d = pow(e, -1, lam)
p, q = primes[0], primes[1]
others = []
product = p * q
for r in primes[2:]:
    others.append(seq(integer(r), integer(d % (r - 1)), integer(pow(product, -1, r))))
    product *= r
key = seq(integer(1), integer(n), integer(e), integer(d), integer(p), integer(q),
          integer(d % (p - 1)), integer(d % (q - 1)), integer(pow(q, -1, p)), seq(*others))
with open("rsa16384-64primes.der", "wb") as f:
    f.write(key)
