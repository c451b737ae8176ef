#include "keys/pkcs1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion_error.h"
#include "crypto/big_num.h"
#include "der/integer.h"
#include "der/reader.h"
#include "der/writer.h"

namespace convert::keys {
namespace {

using crypto::BigNum;

constexpr char kUnsupportedVersion[] = "x509: unsupported private key version";
constexpr char kNonPositiveValue[] = "x509: private key contains zero or negative value";
constexpr char kNonPositivePrime[] = "x509: private key contains zero or negative prime";
constexpr char kExponentTooSmall[] = "rsa key check: public exponent too small";
constexpr char kExponentTooLarge[] = "rsa key check: public exponent too large";
constexpr char kInvalidPrime[] = "rsa key check: invalid prime value";
constexpr char kInvalidModulus[] = "rsa key check: invalid modulus";
constexpr char kPrimesExceedModulus[] =
    "rsa key check: primes too many or too long to multiply to the modulus";
constexpr char kModulusTooLarge[] = "rsa key check: modulus larger than 16384 bits";
constexpr char kValueTooLarge[] = "rsa key check: value larger than the modulus";
constexpr char kInvalidExponents[] = "rsa key check: invalid exponents";
constexpr char kPrimesNotCoprime[] = "rsa key check: primes are not coprime";

constexpr char kRsaKeyIncomplete[] =
    "x509: RSA private key lacks the primes or CRT values to marshal PKCS#8";

// The largest modulus read: what Windows and most other consumers import,
// and OpenSSL's own limit for RSA operations. Arithmetic on longer values,
// which a crafted file can make as long as it likes, would take time that
// grows with the square of their length.
constexpr size_t kMaxModulusBits = 16384;

SecureBytes secureCopy(ByteView bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

// The fields of an RSAPrivateKey as they stand in the DER (RFC 8017 A.1.2).
struct RsaFields {
  int64_t version = 0;
  ByteView n;
  ByteView e;
  ByteView d;
  ByteView prime1;
  ByteView prime2;
  // exponent1, exponent2, coefficient: well formed, never used.
  std::array<ByteView, 3> crtValues;
  // The contents of otherPrimeInfos (empty when absent), checked well
  // formed and walked again with forEachOtherPrime: a crafted file may hold
  // millions of them, and a list of their fields would take several times
  // the file's size before any check could refuse it.
  ByteView otherPrimeInfos;
};

// OtherPrimeInfo ::= SEQUENCE { prime, exponent, coefficient INTEGER }:
// calls visit(prime, exponent, coefficient) for each, in order. Elements
// after the third of one are ignored.
template <class Visit>
void forEachOtherPrime(ByteView otherPrimeInfos, Visit visit) {
  der::Reader infos(otherPrimeInfos);
  while (!infos.empty()) {
    der::Reader info = infos.readSequence();
    const ByteView prime = info.readInteger();
    const ByteView exponent = info.readInteger();
    const ByteView coefficient = info.readInteger();
    visit(prime, exponent, coefficient);
  }
}

// Calls visit(prime) for every prime of the key, the first two included.
template <class Visit>
void forEachPrime(const RsaFields& f, Visit visit) {
  visit(f.prime1);
  visit(f.prime2);
  forEachOtherPrime(f.otherPrimeInfos, [&](ByteView prime, ByteView, ByteView) { visit(prime); });
}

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
  f.prime1 = seq.readInteger();
  f.prime2 = seq.readInteger();
  // exponent1, exponent2, coefficient INTEGER
  for (ByteView& value : f.crtValues) {
    value = seq.readInteger();
  }
  // otherPrimeInfos OtherPrimeInfos OPTIONAL
  if (seq.peekTag(der::kSequence)) {
    f.otherPrimeInfos = seq.read(der::kSequence);
    forEachOtherPrime(f.otherPrimeInfos, [](ByteView, ByteView, ByteView) {});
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
// the product's length, however many primes there are.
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

// Whether the INTEGER value is greater than the magnitude n. A negative
// value (only a stored CRT value can still be one here) is not.
bool greaterThan(ByteView value, ByteView n) {
  if (der::integerIsNegative(value)) {
    return false;
  }
  const ByteView m = der::integerMagnitude(value);
  return m.size() != n.size() ? m.size() > n.size() : std::ranges::lexicographical_compare(n, m);
}

// RFC 8017 3.1-3.2: e, d, the primes and the CRT values all lie below n.
// A larger one, which a crafted file can make as long as it likes, would
// cost arithmetic that grows with its length and would reach the output
// as it stands; it is refused by its length and bytes alone.
void checkValuesNotAboveModulus(const RsaFields& f) {
  const ByteView n = der::integerMagnitude(f.n);
  const auto check = [n](ByteView value) {
    if (greaterThan(value, n)) {
      throw ConversionError(kValueTooLarge);
    }
  };
  for (const ByteView value : {f.e, f.d, f.prime1, f.prime2}) {
    check(value);
  }
  std::ranges::for_each(f.crtValues, check);
  forEachOtherPrime(f.otherPrimeInfos,
                    [&](ByteView prime, ByteView exponent, ByteView coefficient) {
                      check(prime);
                      check(exponent);
                      check(coefficient);
                    });
}

// The checks of the primes that need no arithmetic, before any is done.
// Every prime is positive here, so one not greater than 1 is 1. A product
// of k primes of at least 2 is at least 2^k, and a prime of L bytes is at
// least 256^(L-1): more primes than n has bits, or more prime bytes than n
// has plus one a prime, can never multiply to n. That leaves at most as
// many primes as n has bits, however many the file holds.
void checkPrimeSizes(const RsaFields& f) {
  const ByteView n = der::integerMagnitude(f.n);
  size_t count = 0;
  size_t bytes = 0;
  forEachPrime(f, [&](ByteView prime) {
    const ByteView magnitude = der::integerMagnitude(prime);
    if (magnitude.size() == 1 && magnitude[0] == 1) {
      throw ConversionError(kInvalidPrime);
    }
    ++count;
    bytes += magnitude.size();
  });
  if (count > bitLength(n) || bytes > n.size() + count) {
    throw ConversionError(kPrimesExceedModulus);
  }
}

// RFC 8017 3.2: the primes multiply to n and d*e is 1 modulo each p - 1.
void checkRsaConsistency(const RsaFields& f, const BigNum& n, const BigNum& d,
                         const std::vector<BigNum>& primes) {
  const BigNum one = BigNum::fromWord(1);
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

}  // namespace

PrivateKey readPKCS1Key(ByteView der) {
  const RsaFields f = readRsaFields(der);
  if (f.version > 1) {
    throw ConversionError(kUnsupportedVersion);
  }
  if (!der::integerIsPositive(f.n) || !der::integerIsPositive(f.d) ||
      !der::integerIsPositive(f.prime1) || !der::integerIsPositive(f.prime2)) {
    throw ConversionError(kNonPositiveValue);
  }
  forEachOtherPrime(f.otherPrimeInfos, [](ByteView prime, ByteView, ByteView) {
    if (!der::integerIsPositive(prime)) {
      throw ConversionError(kNonPositivePrime);
    }
  });
  if (bitLength(der::integerMagnitude(f.n)) > kMaxModulusBits) {
    throw ConversionError(kModulusTooLarge);
  }
  checkPublicExponent(f.e);
  checkValuesNotAboveModulus(f);
  checkPrimeSizes(f);
  const BigNum n(der::integerMagnitude(f.n));
  const BigNum d(der::integerMagnitude(f.d));
  std::vector<BigNum> primes;
  forEachPrime(f, [&](ByteView p) { primes.emplace_back(der::integerMagnitude(p)); });
  checkRsaConsistency(f, n, d, primes);

  RsaPrivateKey key;
  const ByteView magnitudeN = der::integerMagnitude(f.n);
  key.n.assign(magnitudeN.begin(), magnitudeN.end());
  const ByteView magnitudeE = der::integerMagnitude(f.e);
  key.e.assign(magnitudeE.begin(), magnitudeE.end());
  key.d = secureCopy(der::integerMagnitude(f.d));
  forEachPrime(f, [&](ByteView p) { key.primes.push_back(secureCopy(der::integerMagnitude(p))); });
  computeCrtValues(d, primes, &key);
  return key;
}

// RFC 8017 A.1.2. exponents[i] = d mod (primes[i] - 1); coefficients[0] is
// q^-1 mod p and coefficients[i] (i >= 1) the coefficient of primes[i + 1].
SecureBytes encodeRSAPrivateKey(const RsaPrivateKey& key) {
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

}  // namespace convert::keys
