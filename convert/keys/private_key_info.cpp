#include "keys/private_key_info.h"

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "convert.h"
#include "der/writer.h"
#include "keys/algorithm_oids.h"

namespace convert {
namespace {

constexpr char kUnknownCurve[] = "x509: unknown curve while marshalling to PKCS#8";
constexpr char kEcKeyFailed[] = "x509: failed to marshal EC private key while building PKCS#8: ";
constexpr char kRsaKeyIncomplete[] =
    "x509: RSA private key lacks the primes or CRT values to marshal PKCS#8";

SecureBytes privateKeyInfo(ByteView algorithm, ByteView privateKey) {
  // PrivateKeyInfo ::= SEQUENCE { version Version, privateKeyAlgorithm
  //   AlgorithmIdentifier, privateKey OCTET STRING, attributes [0] OPTIONAL }
  return der::sequence({der::integer(int64_t{0}), algorithm, der::octetString(privateKey)});
}

// RFC 8017 A.1.2. exponents[i] = d mod (primes[i] - 1); coefficients[0] is
// q^-1 mod p and coefficients[i] (i >= 1) the coefficient of primes[i + 1].
SecureBytes rsaPrivateKey(const RsaPrivateKey& key) {
  const size_t primes = key.primes.size();
  if (primes < 2 || key.exponents.size() != primes || key.coefficients.size() != primes - 1) {
    throw ConversionError(kRsaKeyIncomplete);
  }
  std::vector<SecureBytes> fields;
  // version Version: two-prime(0) or multi(1).
  fields.push_back(der::integer(int64_t{primes > 2 ? 1 : 0}));
  fields.push_back(der::integer(key.n));
  fields.push_back(der::integer(key.e));
  fields.push_back(der::integer(key.d));
  fields.push_back(der::integer(key.primes[0]));
  fields.push_back(der::integer(key.primes[1]));
  fields.push_back(der::integer(key.exponents[0]));
  fields.push_back(der::integer(key.exponents[1]));
  fields.push_back(der::integer(key.coefficients[0]));
  if (primes > 2) {
    // OtherPrimeInfo ::= SEQUENCE { prime, exponent, coefficient }
    std::vector<SecureBytes> others;
    for (size_t i = 2; i < primes; ++i) {
      others.push_back(der::sequence({der::integer(key.primes[i]), der::integer(key.exponents[i]),
                                      der::integer(key.coefficients[i - 1])}));
    }
    fields.push_back(der::sequence(others));
  }
  return der::sequence(fields);
}

// The scalar at exactly width bytes: shorter is left-padded, longer may only
// carry leading zero bytes.
SecureBytes fixedWidth(ByteView scalar, size_t width) {
  while (scalar.size() > width && scalar[0] == 0) {
    scalar = scalar.subspan(1);
  }
  if (scalar.size() > width) {
    throw ConversionError(std::string(kEcKeyFailed) + "private key value too large for the curve");
  }
  SecureBytes out(width - scalar.size(), 0);
  out.insert(out.end(), scalar.begin(), scalar.end());
  return out;
}

// RFC 5915 3: ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET
// STRING, parameters [0] OPTIONAL (left out: the PKCS#8 algorithm carries
// the curve), publicKey [1] BIT STRING OPTIONAL }.
SecureBytes ecPrivateKey(const EcPrivateKey& key, const CurveInfo& info) {
  // SEC 1 2.3.3: uncompressed point 04 || X || Y, each of the field's width.
  if (key.point.size() != 1 + 2 * info.fieldBytes || key.point[0] != 0x04) {
    throw ConversionError(std::string(kEcKeyFailed) + "public point is not uncompressed");
  }
  return der::sequence({der::integer(int64_t{1}),
                        der::octetString(fixedWidth(key.scalar, info.scalarBytes)),
                        der::explicitTag(1, der::bitString(key.point))});
}

const CurveInfo& knownCurve(Curve curve) {
  switch (curve) {
    case Curve::P224:
    case Curve::P256:
    case Curve::P384:
    case Curve::P521:
      return curveInfo(curve);
  }
  throw ConversionError(kUnknownCurve);
}

SecureBytes encode(const RsaPrivateKey& key) {
  return privateKeyInfo(der::sequence({der::oid(oids::kRsaEncryption), der::null()}),
                        rsaPrivateKey(key));
}

SecureBytes encode(const EcPrivateKey& key) {
  const CurveInfo& info = knownCurve(key.curve);
  return privateKeyInfo(der::sequence({der::oid(oids::kEcPublicKey), der::oid(info.oid)}),
                        ecPrivateKey(key, info));
}

}  // namespace

SecureBytes encodePrivateKeyInfo(const PrivateKey& key) {
  return std::visit([](const auto& k) { return encode(k); }, key);
}

}  // namespace convert
