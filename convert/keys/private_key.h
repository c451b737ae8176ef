// The private key as the key readers hand it to the PKCS#12 writer: an RSA
// key with all its primes and CRT values, or an EC key on a named curve.
#pragma once

#include <variant>
#include <vector>

#include "bytes.h"
#include "crypto/curve.h"

namespace convert::keys {

// Integers are unsigned big-endian magnitudes without leading zero bytes
// (zero is the empty string).
struct RsaPrivateKey {
  Bytes n;
  Bytes e;
  SecureBytes d;
  // p, q, then any further primes of a multi-prime key, in key order.
  std::vector<SecureBytes> primes;
  // d mod (prime - 1), one per prime, same order; recomputed, never read.
  std::vector<SecureBytes> exponents;
  // One per prime after the first: coefficients[0] = q^-1 mod p (the
  // RFC 8017 coefficient); coefficients[i] for i >= 1 is the inverse of the
  // product of primes[0..i] modulo primes[i + 1] (otherPrimeInfos).
  std::vector<SecureBytes> coefficients;
};

struct EcPrivateKey {
  crypto::Curve curve;
  SecureBytes scalar;  // big-endian, left-padded to curveInfo(curve).scalarBytes
  Bytes point;         // uncompressed: 04 || X || Y, computed from the scalar
};

using PrivateKey = std::variant<RsaPrivateKey, EcPrivateKey>;

}  // namespace convert::keys
