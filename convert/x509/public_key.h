// The certificate's public key, and how its SubjectPublicKeyInfo is read.
#pragma once

#include <variant>

#include "bytes.h"
#include "crypto/curve.h"
#include "der/reader.h"

namespace convert::x509 {

// Integers are unsigned big-endian magnitudes without leading zero bytes.
struct RsaPublicKey {
  Bytes n;
  Bytes e;
};
struct EcPublicKey {
  crypto::Curve curve;
  Bytes point;  // uncompressed
};
// DSA and algorithms the parser accepts without reading.
struct OtherPublicKey {};
using PublicKey = std::variant<OtherPublicKey, RsaPublicKey, EcPublicKey>;

// SubjectPublicKeyInfo (RFC 5280 4.1.2.7) with the key checks for RSA
// (RFC 3279 2.3.1), EC (RFC 5480 2) and DSA (RFC 3279 2.3.2). Throws
// ConversionError with an "asn1: " or "x509: " text when it is malformed.
PublicKey readSubjectPublicKeyInfo(der::Reader& reader);

}  // namespace convert::x509
