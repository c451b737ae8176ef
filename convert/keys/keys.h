// keys/: private keys, each form's reader beside its writer.
// The parsed forms that travel between the readers and the PKCS#12 writer.
#pragma once

#include <variant>
#include <vector>

#include "bytes.h"
#include "crypto/curve.h"

namespace convert {

struct CurveInfo {
  Curve curve;
  const char* name;      // "P-256"
  ByteView oid;          // contents of the OBJECT IDENTIFIER (no tag, no length)
  size_t scalarBytes;    // byte length of the curve order
  size_t fieldBytes;     // byte length of a field element (X or Y)
};

const CurveInfo& curveInfo(Curve curve);
// The curve whose OBJECT IDENTIFIER contents are oid, or nullptr.
const CurveInfo* curveByOid(ByteView oid);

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
  Curve curve;
  SecureBytes scalar;  // big-endian, left-padded to curveInfo(curve).scalarBytes
  Bytes point;         // uncompressed: 04 || X || Y, computed from the scalar
};

using PrivateKey = std::variant<RsaPrivateKey, EcPrivateKey>;

struct RsaPublicKey {
  Bytes n;
  Bytes e;
};
struct EcPublicKey {
  Curve curve;
  Bytes point;  // uncompressed
};
// DSA and algorithms the parser accepts without reading.
struct OtherPublicKey {};
using PublicKey = std::variant<OtherPublicKey, RsaPublicKey, EcPublicKey>;

}  // namespace convert
