#include "keys/key_readers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "convert.h"
#include "crypto/crypto.h"
#include "der/reader.h"
#include "keys/algorithm_oids.h"

namespace convert {
namespace {

using crypto::BigNum;

constexpr char kUnsupportedVersion[] = "x509: unsupported private key version";
constexpr char kNonPositiveValue[] = "x509: private key contains zero or negative value";
constexpr char kNonPositivePrime[] = "x509: private key contains zero or negative prime";
constexpr char kExponentTooSmall[] = "rsa key check: public exponent too small";
constexpr char kExponentTooLarge[] = "rsa key check: public exponent too large";
constexpr char kInvalidPrime[] = "rsa key check: invalid prime value";
constexpr char kInvalidModulus[] = "rsa key check: invalid modulus";
constexpr char kModulusTooLarge[] = "rsa key check: modulus larger than 16384 bits";
constexpr char kInvalidExponents[] = "rsa key check: invalid exponents";
constexpr char kPrimesNotCoprime[] = "rsa key check: primes are not coprime";

constexpr char kEcParseFailed[] = "x509: failed to parse EC private key: ";
constexpr char kEcUnknownVersion[] = "x509: unknown EC private key version ";
constexpr char kEcUnknownCurve[] = "x509: unknown elliptic curve";
constexpr char kEcInvalidValue[] = "x509: invalid elliptic curve private key value";

constexpr char kPkcs8Rsa[] = "x509: failed to parse RSA private key embedded in PKCS#8: ";
constexpr char kPkcs8Ec[] = "x509: failed to parse EC private key embedded in PKCS#8: ";
constexpr char kPkcs8UnknownAlgorithm[] =
    "x509: PKCS#8 wrapping contained private key with unknown algorithm: ";

// The largest modulus read: what Windows and most other consumers import,
// and OpenSSL's own limit for RSA operations. Arithmetic on longer values,
// which a crafted file can make as long as it likes, would take time that
// grows with the square of their length.
constexpr size_t kMaxModulusBits = 16384;

bool isPositive(ByteView integer) {
  return !der::integerIsNegative(integer) && !der::integerIsZero(integer);
}

SecureBytes secureCopy(ByteView bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

// The fields of an RSAPrivateKey as they stand in the DER (RFC 8017 A.1.2).
struct RsaFields {
  int64_t version = 0;
  ByteView n;
  ByteView e;
  ByteView d;
  std::vector<ByteView> primes;
};

// Reads the structure; DER failures carry the decoder's text.
RsaFields readRsaFields(ByteView der) {
  der::Reader outer(der);
  der::Reader seq = outer.readSequence();
  RsaFields f;
  // version Version
  f.version = seq.readInt64();
  // modulus, publicExponent, privateExponent, prime1, prime2 INTEGER
  f.n = seq.readInteger();
  f.e = seq.readInteger();
  f.d = seq.readInteger();
  f.primes.push_back(seq.readInteger());
  f.primes.push_back(seq.readInteger());
  // exponent1, exponent2, coefficient: well formed, never used.
  seq.readInteger();
  seq.readInteger();
  seq.readInteger();
  // otherPrimeInfos OtherPrimeInfos OPTIONAL
  if (seq.peekTag(der::kSequence)) {
    der::Reader infos = seq.readSequence();
    while (!infos.empty()) {
      // OtherPrimeInfo ::= SEQUENCE { prime, exponent, coefficient }
      der::Reader info = infos.readSequence();
      f.primes.push_back(info.readInteger());
      info.readInteger();
      info.readInteger();
    }
  }
  outer.expectEnd();
  return f;
}

size_t bitLength(ByteView magnitude) {
  if (magnitude.empty()) {
    return 0;
  }
  return 8 * magnitude.size() - static_cast<size_t>(std::countl_zero(magnitude[0]));
}

// The product of p - 1 over all primes: every p - 1 divides it, so a value
// reduced modulo it once is then reduced modulo each p - 1 at the cost of
// the modulus's length instead of the value's. d is not bounded by n.
BigNum productOfPrimesLessOne(const std::vector<BigNum>& primes) {
  BigNum product = BigNum::fromWord(1);
  for (const BigNum& p : primes) {
    product = product * (p - 1);
  }
  return product;
}

// The public exponent must lie in 2 .. 2^31 - 1, however wide its INTEGER.
void checkPublicExponent(ByteView e) {
  const ByteView m = der::integerMagnitude(e);
  if (der::integerIsNegative(e) || m.empty() || (m.size() == 1 && m[0] < 2)) {
    throw ConversionError(kExponentTooSmall);
  }
  if (m.size() > 4 || (m.size() == 4 && m[0] > 0x7F)) {
    throw ConversionError(kExponentTooLarge);
  }
}

// RFC 8017 3.2: the primes multiply to n and d*e is 1 modulo each p - 1.
void checkRsaConsistency(const RsaFields& f, const BigNum& n, const BigNum& d,
                         const std::vector<BigNum>& primes) {
  checkPublicExponent(f.e);
  const BigNum one = BigNum::fromWord(1);
  for (const BigNum& p : primes) {
    if (p.compare(one) <= 0) {
      throw ConversionError(kInvalidPrime);
    }
  }
  // Every prime is at least 2, so once the product is longer than n it can
  // only grow: stopping there bounds the work by n's length, whatever the
  // count of primes.
  BigNum product = one;
  for (const BigNum& p : primes) {
    product = product * p;
    if (product.bitLength() > n.bitLength()) {
      throw ConversionError(kInvalidModulus);
    }
  }
  if (product.compare(n) != 0) {
    throw ConversionError(kInvalidModulus);
  }
  const BigNum de = (d % productOfPrimesLessOne(primes)) * BigNum(der::integerMagnitude(f.e));
  for (const BigNum& p : primes) {
    if (!(de % (p - 1)).isOne()) {
      throw ConversionError(kInvalidExponents);
    }
  }
}

// The CRT values of RFC 8017 3.2, from d and the primes alone.
void computeCrtValues(const BigNum& d, const std::vector<BigNum>& primes, RsaPrivateKey* key) {
  const BigNum reducedD = d % productOfPrimesLessOne(primes);
  for (const BigNum& p : primes) {
    key->exponents.push_back((reducedD % (p - 1)).toBytes());
  }
  BigNum product = primes[0];
  for (size_t i = 1; i < primes.size(); ++i) {
    bool ok = false;
    // coefficient = q^-1 mod p; r_i^-1 mod r_i for the further primes.
    const BigNum coefficient =
        i == 1 ? primes[1].modInverse(primes[0], &ok) : product.modInverse(primes[i], &ok);
    if (!ok) {
      throw ConversionError(kPrimesNotCoprime);
    }
    key->coefficients.push_back(coefficient.toBytes());
    product = product * primes[i];
  }
}

// The curve named by OBJECT IDENTIFIER contents, if it is one of ours.
const CurveInfo& namedCurve(std::optional<ByteView> oid) {
  const CurveInfo* info = oid ? curveByOid(*oid) : nullptr;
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

}  // namespace

PrivateKey readPKCS1Key(ByteView der) {
  const RsaFields f = readRsaFields(der);
  if (f.version > 1) {
    throw ConversionError(kUnsupportedVersion);
  }
  if (!isPositive(f.n) || !isPositive(f.d) || !isPositive(f.primes[0]) ||
      !isPositive(f.primes[1])) {
    throw ConversionError(kNonPositiveValue);
  }
  for (size_t i = 2; i < f.primes.size(); ++i) {
    if (!isPositive(f.primes[i])) {
      throw ConversionError(kNonPositivePrime);
    }
  }
  if (bitLength(der::integerMagnitude(f.n)) > kMaxModulusBits) {
    throw ConversionError(kModulusTooLarge);
  }
  const BigNum n(der::integerMagnitude(f.n));
  const BigNum d(der::integerMagnitude(f.d));
  std::vector<BigNum> primes;
  for (const ByteView p : f.primes) {
    primes.emplace_back(der::integerMagnitude(p));
  }
  checkRsaConsistency(f, n, d, primes);

  RsaPrivateKey key;
  const ByteView magnitudeN = der::integerMagnitude(f.n);
  key.n.assign(magnitudeN.begin(), magnitudeN.end());
  const ByteView magnitudeE = der::integerMagnitude(f.e);
  key.e.assign(magnitudeE.begin(), magnitudeE.end());
  key.d = secureCopy(der::integerMagnitude(f.d));
  for (const ByteView p : f.primes) {
    key.primes.push_back(secureCopy(der::integerMagnitude(p)));
  }
  computeCrtValues(d, primes, &key);
  return key;
}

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
  const CurveInfo& curve = namedCurve(curveOid ? curveOid : f.curveOid);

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

PrivateKey readPKCS8Key(ByteView der) {
  // PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm,
  //   privateKey OCTET STRING, attributes [0] OPTIONAL } (RFC 5208 5)
  der::Reader outer(der);
  der::Reader seq = outer.readSequence();
  seq.readInteger();
  const der::AlgorithmIdentifier algorithm = der::readAlgorithmIdentifier(seq);
  const ByteView privateKey = seq.readOctetString();

  if (oids::same(algorithm.oid, oids::kRsaEncryption)) {
    return readEmbedded(kPkcs8Rsa, [&] { return readPKCS1Key(privateKey); });
  }
  if (oids::same(algorithm.oid, oids::kEcPublicKey)) {
    // RFC 5915 3: the curve travels in the algorithm's parameters.
    std::optional<ByteView> curveOid;
    if (algorithm.parameters) {
      try {
        curveOid = der::Reader(algorithm.parameters->raw).readOid();
      } catch (const ConversionError&) {
        curveOid.reset();
      }
    }
    return readEmbedded(kPkcs8Ec, [&] { return readECKey(privateKey, curveOid); });
  }
  throw ConversionError(kPkcs8UnknownAlgorithm + der::oidToString(algorithm.oid));
}

}  // namespace convert
