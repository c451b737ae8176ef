// ECPrivateKey (SEC 1, RFC 5915): the reader, which checks the scalar
// against the curve's order and computes the public point, and the writer.
#include "keys/sec1.h"

#include <string>

#include "conversion_error.h"
#include "crypto/big_num.h"
#include "crypto/ec.h"
#include "der/integer.h"
#include "der/reader.h"
#include "der/writer.h"

namespace convert::keys {
namespace {

using crypto::BigNum;

constexpr char kEcParseFailed[] = "x509: failed to parse EC private key: ";
constexpr char kEcUnknownVersion[] = "x509: unknown EC private key version ";
constexpr char kEcUnknownCurve[] = "x509: unknown elliptic curve";
constexpr char kEcInvalidValue[] = "x509: invalid elliptic curve private key value";

constexpr char kEcKeyFailed[] = "x509: failed to marshal EC private key while building PKCS#8: ";
constexpr char kScalarTooLarge[] = "private key value too large for the curve";
constexpr char kPointNotUncompressed[] = "public point is not uncompressed";

// The curve named by OBJECT IDENTIFIER contents, if it is one of ours.
const crypto::CurveInfo& namedCurve(std::optional<ByteView> oid) {
  const crypto::CurveInfo* info = oid ? crypto::curveByOid(*oid) : nullptr;
  if (info == nullptr) {
    throw ConversionError(kEcUnknownCurve);
  }
  return *info;
}

// ECPrivateKey ::= SEQUENCE {
//   version INTEGER { ecPrivkeyVer1(1) }, privateKey OCTET STRING,
//   parameters [0] ECParameters OPTIONAL, publicKey [1] BIT STRING OPTIONAL }
struct EcFields {
  int64_t version = 0;
  ByteView privateKey;
  std::optional<ByteView> curveOid;
};

EcFields readEcFields(ByteView der) {
  der::Reader outer(der);
  der::Reader seq = outer.readSequence();
  EcFields f;
  f.version = seq.readInt64();
  f.privateKey = seq.readOctetString();
  if (seq.peekTag(der::contextConstructed(0))) {
    f.curveOid = seq.readConstructed(der::contextConstructed(0)).readOid();
  }
  if (seq.peekTag(der::contextConstructed(1))) {
    // The stored public key must be well formed but is never used.
    seq.readConstructed(der::contextConstructed(1)).readBitString();
  }
  return f;
}

// The scalar at exactly width bytes: shorter is left-padded, longer may only
// carry leading zero bytes.
SecureBytes fixedWidth(ByteView scalar, size_t width) {
  while (scalar.size() > width && scalar[0] == 0) {
    scalar = scalar.subspan(1);
  }
  if (scalar.size() > width) {
    throw ConversionError(kEcKeyFailed + std::string(kScalarTooLarge));
  }
  SecureBytes out(width - scalar.size(), 0);
  out.insert(out.end(), scalar.begin(), scalar.end());
  return out;
}

}  // namespace

PrivateKey readECKey(ByteView der, std::optional<ByteView> curveOid) {
  EcFields f;
  try {
    f = readEcFields(der);
  } catch (const ConversionError& e) {
    throw ConversionError(kEcParseFailed + std::string(e.what()));
  }
  if (f.version != 1) {
    throw ConversionError(kEcUnknownVersion + std::to_string(f.version));
  }
  const crypto::CurveInfo& curve = namedCurve(curveOid ? curveOid : f.curveOid);

  // SEC 1 C.4: the value is an octet string of the order's width; longer
  // ones can only carry leading zeros once the value is below the order.
  const ByteView value = der::integerMagnitude(f.privateKey);
  const BigNum k(value);
  const Bytes order = crypto::ecOrder(curve.curve);
  // A zero value has no public point, so it is as invalid as one too large.
  if (k.isZero() || k.compare(BigNum(order)) >= 0) {
    throw ConversionError(kEcInvalidValue);
  }
  EcPrivateKey key{curve.curve, k.toBytesPadded(curve.scalarBytes), {}};
  key.point = crypto::ecPublicPoint(curve.curve, key.scalar);
  return key;
}

// RFC 5915 3: ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET
// STRING, parameters [0] OPTIONAL (left out: the PKCS#8 algorithm carries
// the curve), publicKey [1] BIT STRING OPTIONAL }.
SecureBytes encodeECPrivateKey(const EcPrivateKey& key, const crypto::CurveInfo& info) {
  // SEC 1 2.3.3: uncompressed point 04 || X || Y, each of the field's width.
  if (key.point.size() != 1 + 2 * info.fieldBytes || key.point[0] != 0x04) {
    throw ConversionError(kEcKeyFailed + std::string(kPointNotUncompressed));
  }
  return der::sequence({der::integer(int64_t{1}),
                        der::octetString(fixedWidth(key.scalar, info.scalarBytes)),
                        der::explicitTag(1, der::bitString(key.point))});
}

}  // namespace convert::keys
