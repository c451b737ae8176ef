// PrivateKeyInfo (RFC 5208): the reader, which hands the embedded key to
// the PKCS#1 or SEC 1 reader, and the writer of both key kinds.
#include "keys/pkcs8.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "conversion_error.h"
#include "der/key_algorithm.h"
#include "der/reader.h"
#include "der/writer.h"
#include "keys/pkcs1.h"
#include "keys/sec1.h"

namespace convert::keys {
namespace {

constexpr char kPkcs8Rsa[] = "x509: failed to parse RSA private key embedded in PKCS#8: ";
constexpr char kPkcs8Ec[] = "x509: failed to parse EC private key embedded in PKCS#8: ";
constexpr char kPkcs8UnknownAlgorithm[] =
    "x509: PKCS#8 wrapping contained private key with unknown algorithm: ";

constexpr char kUnknownCurve[] = "x509: unknown curve while marshalling to PKCS#8";

// Runs a reader on the octets a PKCS#8 wrapper embeds, putting prefix in
// front of its failure text.
template <class ReadKey>
PrivateKey readEmbedded(const char* prefix, ReadKey&& read) {
  try {
    return read();
  } catch (const ConversionError& e) {
    throw ConversionError(prefix + std::string(e.what()));
  }
}

SecureBytes privateKeyInfo(ByteView algorithm, ByteView privateKey) {
  // PrivateKeyInfo ::= SEQUENCE { version Version, privateKeyAlgorithm
  //   AlgorithmIdentifier, privateKey OCTET STRING, attributes [0] OPTIONAL }
  return der::sequence({der::integer(int64_t{0}), algorithm, der::octetString(privateKey)});
}

const crypto::CurveInfo& knownCurve(crypto::Curve curve) {
  switch (curve) {
    case crypto::Curve::P224:
    case crypto::Curve::P256:
    case crypto::Curve::P384:
    case crypto::Curve::P521:
      return crypto::curveInfo(curve);
  }
  throw ConversionError(kUnknownCurve);
}

SecureBytes encode(const RsaPrivateKey& key) {
  return privateKeyInfo(der::sequence({der::oid(der::kRsaEncryption), der::null()}),
                        encodeRSAPrivateKey(key));
}

SecureBytes encode(const EcPrivateKey& key) {
  const crypto::CurveInfo& info = knownCurve(key.curve);
  return privateKeyInfo(der::sequence({der::oid(der::kEcPublicKey), der::oid(info.oid)}),
                        encodeECPrivateKey(key, info));
}

}  // namespace

PrivateKey readPKCS8Key(ByteView der) {
  // PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm,
  //   privateKey OCTET STRING, attributes [0] OPTIONAL } (RFC 5208 5)
  der::Reader outer(der);
  der::Reader seq = outer.readSequence();
  seq.readInteger();
  const der::AlgorithmIdentifier algorithm = der::readAlgorithmIdentifier(seq);
  const ByteView privateKey = seq.readOctetString();

  if (std::ranges::equal(algorithm.oid, der::kRsaEncryption)) {
    return readEmbedded(kPkcs8Rsa, [&] { return readPKCS1Key(privateKey); });
  }
  if (std::ranges::equal(algorithm.oid, der::kEcPublicKey)) {
    // RFC 5915 3: the curve travels in the algorithm's parameters; where
    // they name none, the ECPrivateKey's own [0] parameters count.
    const std::optional<ByteView> curveOid = der::namedCurveOid(algorithm.parameters);
    return readEmbedded(kPkcs8Ec, [&] { return readECKey(privateKey, curveOid); });
  }
  throw ConversionError(kPkcs8UnknownAlgorithm + der::oidToString(algorithm.oid));
}

bool isPrivateKeyInfo(ByteView der) {
  const std::optional<der::Element> info = der::Reader(der).peek();
  if (!info || info->tag != der::kSequence || info->raw.size() != der.size()) {
    return false;
  }
  ByteView fields = info->contents;
  const auto next = [&fields](uint8_t tag) -> std::optional<der::Element> {
    std::optional<der::Element> field = der::Reader(fields).peek();
    if (!field || field->tag != tag) {
      return std::nullopt;
    }
    fields = fields.subspan(field->raw.size());
    return field;
  };
  const std::optional<der::Element> version = next(der::kInteger);
  const std::optional<der::Element> algorithm = next(der::kSequence);
  return version && !der::integerFault(version->contents) && algorithm &&
         der::Reader(algorithm->contents).peekOid() && next(der::kOctetString);
}

SecureBytes encodePrivateKeyInfo(const PrivateKey& key) {
  return std::visit([](const auto& k) { return encode(k); }, key);
}

}  // namespace convert::keys
