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

// What becomes of a certificate's public key. The leaf's is read, to be
// matched with the private key; a CA certificate's is carried into the
// output unread, so a key on a curve or in a form of no use here (Brainpool,
// P-192, explicit parameters, a compressed point) does not stop the chain.
enum class KeyUse { kRead, kCarried };

// SubjectPublicKeyInfo (RFC 5280 4.1.2.7). Read, with the key checks for
// RSA (RFC 3279 2.3.1), EC (RFC 5480 2) and DSA (RFC 3279 2.3.2); carried,
// only as well-formed DER: SEQUENCE { AlgorithmIdentifier, BIT STRING },
// giving OtherPublicKey. Throws ConversionError with an "asn1: " or "x509: "
// text when it is malformed.
PublicKey readSubjectPublicKeyInfo(der::Reader& reader, KeyUse use);

}  // namespace convert::x509
