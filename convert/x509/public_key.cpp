#include "x509/public_key.h"

#include <algorithm>
#include <array>
#include <optional>

#include "conversion_error.h"
#include "crypto/ec.h"
#include "der/integer.h"
#include "der/key_algorithm.h"

namespace convert::x509 {
namespace {

constexpr char kRsaMissingNull[] = "x509: RSA key missing NULL parameters";
constexpr char kRsaTrailing[] = "x509: trailing data after RSA public key";
constexpr char kRsaModulus[] = "x509: RSA modulus is not a positive number";
constexpr char kRsaExponent[] = "x509: RSA public exponent is not a positive number";
constexpr char kEcParameters[] = "x509: failed to parse ECDSA parameters as named curve";
constexpr char kEcCurve[] = "x509: unsupported elliptic curve";
constexpr char kEcPoint[] = "x509: failed to unmarshal elliptic curve point";
constexpr char kDsaNonPositive[] = "x509: zero or negative DSA parameter";
constexpr char kDsaKeyTrailing[] = "x509: trailing data after DSA public key";
constexpr char kUnusedBits[] = "x509: public key bit string has unused bits";

constexpr std::array<uint8_t, 2> kDerNull = {0x05, 0x00};

// The algorithm's parameters: one element, so nothing can trail them.
using Parameters = std::optional<der::Element>;

Bytes magnitude(ByteView integer) {
  const ByteView m = der::integerMagnitude(integer);
  return Bytes(m.begin(), m.end());
}

ByteView wholeBytes(const der::BitString& bits) {
  if (bits.unusedBits != 0) {
    throw ConversionError(kUnusedBits);
  }
  return bits.bytes;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
// with parameters that must be NULL. The exponent is only asked to be
// positive, so it may be of any size.
PublicKey readRsaKey(const Parameters& parameters, const der::BitString& bits) {
  if (!parameters || !std::ranges::equal(parameters->raw, kDerNull)) {
    throw ConversionError(kRsaMissingNull);
  }
  der::Reader outer(wholeBytes(bits));
  der::Reader key = outer.readSequence();
  const ByteView n = key.readInteger();
  const ByteView e = key.readInteger();
  if (!outer.empty()) {
    throw ConversionError(kRsaTrailing);
  }
  if (!der::integerIsPositive(n)) {
    throw ConversionError(kRsaModulus);
  }
  if (!der::integerIsPositive(e)) {
    throw ConversionError(kRsaExponent);
  }
  return RsaPublicKey{magnitude(n), magnitude(e)};
}

// ECParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ... } of which
// only the named form is accepted; the key is the uncompressed point.
PublicKey readEcKey(const Parameters& parameters, const der::BitString& bits) {
  const std::optional<ByteView> oid = der::namedCurveOid(parameters);
  if (!oid) {
    throw ConversionError(kEcParameters);
  }
  const crypto::CurveInfo* curve = crypto::curveByOid(*oid);
  if (curve == nullptr) {
    throw ConversionError(kEcCurve);
  }
  if (bits.unusedBits != 0 || !crypto::ecPointOnCurve(curve->curve, bits.bytes)) {
    throw ConversionError(kEcPoint);
  }
  return EcPublicKey{curve->curve, Bytes(bits.bytes.begin(), bits.bytes.end())};
}

// Dss-Parms ::= SEQUENCE { p, q, g INTEGER }, read first: these three are
// asked to be positive. DSAPublicKey ::= INTEGER is read but not judged.
PublicKey readDsaKey(const Parameters& parameters, const der::BitString& bits) {
  der::Reader params = der::Reader(parameters ? parameters->raw : ByteView()).readSequence();
  const ByteView p = params.readInteger();
  const ByteView q = params.readInteger();
  const ByteView g = params.readInteger();
  if (!der::integerIsPositive(p) || !der::integerIsPositive(q) || !der::integerIsPositive(g)) {
    throw ConversionError(kDsaNonPositive);
  }
  der::Reader key(wholeBytes(bits));
  key.readInteger();
  if (!key.empty()) {
    throw ConversionError(kDsaKeyTrailing);
  }
  return OtherPublicKey{};
}

}  // namespace

PublicKey readSubjectPublicKeyInfo(der::Reader& reader, KeyUse use) {
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //   subjectPublicKey BIT STRING }
  der::Reader spki = reader.readSequence();
  const der::AlgorithmIdentifier algorithm = der::readAlgorithmIdentifier(spki);
  const der::BitString bits = spki.readBitString();
  if (use == KeyUse::kCarried) {
    return OtherPublicKey{};
  }

  if (std::ranges::equal(algorithm.oid, der::kRsaEncryption)) {
    return readRsaKey(algorithm.parameters, bits);
  }
  if (std::ranges::equal(algorithm.oid, der::kEcPublicKey)) {
    return readEcKey(algorithm.parameters, bits);
  }
  if (std::ranges::equal(algorithm.oid, der::kDsa)) {
    return readDsaKey(algorithm.parameters, bits);
  }
  return OtherPublicKey{};
}

}  // namespace convert::x509
