#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "convert.h"
#include "crypto/curve.h"
#include "der/integer.h"
#include "der/reader.h"
#include "der/writer.h"
#include "der_builders.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "pem/pem.h"
#include "test_support.h"

namespace convert::keys {
namespace {

using testing_support::bytes;
using testing_support::cat;
using testing_support::expectOutcome;
using testing_support::fromHex;
using testing_support::integer;
using testing_support::kEcPublicKey;
using testing_support::kP256;
using testing_support::kRsaEncryption;
using testing_support::kSecp256k1;
using testing_support::octets;
using testing_support::oid;
using testing_support::seq;
using testing_support::toHex;

const char kP256Order[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// The block of a fixture key file that holds the key itself.
SecureBytes keyBlock(const std::string& fixture) {
  const Bytes file = testing_support::readFile(testing_support::testdata(fixture));
  auto found = pem::nextPEMBlock(file);
  if (found && found->block.type == "EC PARAMETERS") {
    found = pem::nextPEMBlock(found->rest);
  }
  if (!found) {
    ADD_FAILURE() << fixture << " holds no key block";
    return {};
  }
  return found->block.bytes;
}

// --- PKCS#1 -------------------------------------------------------------

// A textbook key: p = 61, q = 53, n = 3233, e = 17, d = 2753.
struct RsaParts {
  Bytes version = integer(0);
  Bytes n = integer(3233);
  Bytes e = integer(17);
  Bytes d = integer(2753);
  Bytes p = integer(61);
  Bytes q = integer(53);
  Bytes crt = cat({integer(53), integer(49), integer(38)});  // as stored; never used
  Bytes otherPrimes;
  Bytes after;

  Bytes build() const {
    return cat({seq({cat({version, n, e, d, p, q, crt, otherPrimes})}), after});
  }
};

// n = 2^16 as count primes of 2 (e = 3, d = 1): a product equal to n that
// no exponent fits, since every p - 1 is 1.
void primesOfTwo(RsaParts& k, int count) {
  k.version = integer(count > 2 ? 1 : 0);
  k.n = integer(65536);
  k.e = integer(3);
  k.d = integer(1);
  k.p = integer(2);
  k.q = integer(2);
  Bytes others;
  for (int i = 2; i < count; ++i) {
    others = cat({others, seq({integer(2), integer(1), integer(1)})});
  }
  k.otherPrimes = count > 2 ? seq({others}) : Bytes();
}

constexpr char kPrimesExceedModulus[] =
    "rsa key check: primes too many or too long to multiply to the modulus";

struct RsaCase {
  const char* name;
  std::function<void(RsaParts&)> change;
  const char* expected;
};

const RsaCase kRsaCases[] = {
    {"textbook key", [](RsaParts&) {}, "ok"},
    {"version 1 without further primes", [](RsaParts& k) { k.version = integer(1); }, "ok"},
    {"stored CRT values are not compared",
     [](RsaParts& k) {
       k.crt = cat({integer(1), integer(2), integer(3)});
     },
     "ok"},
    // The DER structure.
    {"bytes after the structure", [](RsaParts& k) { k.after = {0x00}; },
     "asn1: syntax error: trailing data"},
    {"coefficient not minimally encoded",
     [](RsaParts& k) {
       k.crt = cat({integer(53), integer(49), fromHex("02020026")});
     },
     "asn1: structure error: integer not minimally-encoded"},
    // The version.
    {"version 2", [](RsaParts& k) { k.version = integer(2); },
     "x509: unsupported private key version"},
    // Zero or negative values.
    {"modulus zero", [](RsaParts& k) { k.n = integer(0); },
     "x509: private key contains zero or negative value"},
    {"private exponent negative", [](RsaParts& k) { k.d = integer(-2753); },
     "x509: private key contains zero or negative value"},
    {"second prime zero", [](RsaParts& k) { k.q = integer(0); },
     "x509: private key contains zero or negative value"},
    {"version checked before values",
     [](RsaParts& k) {
       k.version = integer(3);
       k.n = integer(0);
     },
     "x509: unsupported private key version"},
    // Further primes.
    {"third prime negative",
     [](RsaParts& k) {
       k.version = integer(1);
       k.otherPrimes = seq({seq({integer(-7), integer(1), integer(1)})});
     },
     "x509: private key contains zero or negative prime"},
    // The public exponent.
    {"public exponent 1", [](RsaParts& k) { k.e = integer(1); },
     "rsa key check: public exponent too small"},
    {"public exponent 0", [](RsaParts& k) { k.e = integer(0); },
     "rsa key check: public exponent too small"},
    {"public exponent negative", [](RsaParts& k) { k.e = integer(-17); },
     "rsa key check: public exponent too small"},
    {"public exponent 2^31", [](RsaParts& k) { k.e = integer(int64_t{1} << 31); },
     "rsa key check: public exponent too large"},
    {"public exponent 2^31 - 1 passes this check", [](RsaParts& k) { k.e = integer(0x7FFFFFFF); },
     "rsa key check: value larger than the modulus"},
    {"public exponent of nine bytes", [](RsaParts& k) { k.e = fromHex("0209 010000000000000001"); },
     "rsa key check: public exponent too large"},
    {"negative public exponent of nine bytes",
     [](RsaParts& k) { k.e = fromHex("0209 FF0000000000000001"); },
     "rsa key check: public exponent too small"},
    // No value above the modulus, though each of these fits the key:
    // 3120 = (p - 1)(q - 1), so adding it changes nothing modulo each p - 1.
    {"private exponent above the modulus", [](RsaParts& k) { k.d = integer(2753 + 3120); },
     "rsa key check: value larger than the modulus"},
    {"public exponent above the modulus", [](RsaParts& k) { k.e = integer(17 + 2 * 3120); },
     "rsa key check: value larger than the modulus"},
    {"private exponent equal to the modulus is not above it",
     [](RsaParts& k) { k.d = integer(3233); }, "rsa key check: invalid exponents"},
    {"prime above the modulus", [](RsaParts& k) { k.q = integer(3299); },
     "rsa key check: value larger than the modulus"},
    {"stored coefficient above the modulus",
     [](RsaParts& k) { k.crt = cat({integer(53), integer(49), integer(3234)}); },
     "rsa key check: value larger than the modulus"},
    {"further prime's stored exponent above the modulus",
     [](RsaParts& k) {
       k.version = integer(1);
       k.otherPrimes = seq({seq({integer(7), fromHex("0203 010000"), integer(1)})});
     },
     "rsa key check: value larger than the modulus"},
    {"negative stored value is not above the modulus",
     [](RsaParts& k) { k.crt = cat({integer(53), fromHex("0203 FF0000"), integer(38)}); }, "ok"},
    // The primes, the modulus and the exponents agree.
    {"prime 1",
     [](RsaParts& k) {
       k.p = integer(1);
       k.n = integer(53);
       k.d = integer(49);
     },
     "rsa key check: invalid prime value"},
    {"modulus not the product of the primes", [](RsaParts& k) { k.n = integer(3235); },
     "rsa key check: invalid modulus"},
    // Primes that cannot make n by their count or length alone, refused
    // before any arithmetic. n = 2^16 has 17 bits and 3 bytes.
    {"16 primes of 2 multiply to a 17-bit modulus", [](RsaParts& k) { primesOfTwo(k, 16); },
     "rsa key check: invalid exponents"},
    {"17 primes, as many as the modulus has bits", [](RsaParts& k) { primesOfTwo(k, 17); },
     "rsa key check: invalid modulus"},
    {"18 primes, more than the modulus has bits", [](RsaParts& k) { primesOfTwo(k, 18); },
     kPrimesExceedModulus},
    {"a prime of 1 among too many primes",
     [](RsaParts& k) {
       primesOfTwo(k, 18);
       k.q = integer(1);
     },
     "rsa key check: invalid prime value"},
    {"prime bytes as many as the modulus has plus one a prime",
     [](RsaParts& k) {
       primesOfTwo(k, 2);
       k.p = integer(65536);
       k.q = integer(256);
     },
     "rsa key check: invalid modulus"},
    {"prime bytes one more",
     [](RsaParts& k) {
       primesOfTwo(k, 2);
       k.p = integer(65536);
       k.q = integer(65536);
     },
     kPrimesExceedModulus},
    {"private exponent that does not fit", [](RsaParts& k) { k.d = integer(2754); },
     "rsa key check: invalid exponents"},
    {"equal primes have no coefficient",
     [](RsaParts& k) {
       // n = 11^2, e = 3, d = 7: d*e = 21 = 1 mod 10, but q has no inverse mod p.
       k.n = integer(121);
       k.e = integer(3);
       k.d = integer(7);
       k.p = integer(11);
       k.q = integer(11);
     },
     "rsa key check: primes are not coprime"},
};

TEST(ReadPKCS1Key, Checks) {
  for (const RsaCase& c : kRsaCases) {
    SCOPED_TRACE(c.name);
    RsaParts parts;
    c.change(parts);
    const Bytes der = parts.build();
    expectOutcome([&] { readPKCS1Key(der); }, c.expected);
  }
}

std::string hexList(const std::vector<SecureBytes>& values) {
  std::string out;
  for (const SecureBytes& v : values) {
    out += toHex(v) + " ";
  }
  return out;
}

TEST(ReadPKCS1Key, RecomputesCrtValues) {
  RsaParts textbook;
  textbook.crt = cat({integer(1), integer(1), integer(1)});
  const auto two = std::get<RsaPrivateKey>(readPKCS1Key(textbook.build()));
  EXPECT_EQ(toHex(two.n), "0ca1");
  EXPECT_EQ(toHex(two.e), "11");
  EXPECT_EQ(toHex(two.d), "0ac1");
  EXPECT_EQ(hexList(two.primes), "3d 35 ");
  EXPECT_EQ(hexList(two.exponents), "35 31 ");  // 2753 mod 60, 2753 mod 52
  EXPECT_EQ(hexList(two.coefficients), "26 ");  // 53^-1 mod 61 = 38

  // p, q, r = 11, 13, 17; n = 2431, e = 7, d = 103.
  RsaParts three;
  three.version = integer(1);
  three.n = integer(2431);
  three.e = integer(7);
  three.d = integer(103);
  three.p = integer(11);
  three.q = integer(13);
  three.otherPrimes = seq({seq({integer(17), integer(1), integer(1)})});
  const auto multi = std::get<RsaPrivateKey>(readPKCS1Key(three.build()));
  EXPECT_EQ(hexList(multi.primes), "0b 0d 11 ");
  EXPECT_EQ(hexList(multi.exponents), "03 07 07 ");
  // 13^-1 mod 11 = 6; (11 * 13)^-1 mod 17 = 5.
  EXPECT_EQ(hexList(multi.coefficients), "06 05 ");
}

// The CRT values openssl stored must be the ones we compute.
TEST(ReadPKCS1Key, OpensslKeysMatchTheirStoredCrtValues) {
  for (const char* fixture : {"keys/rsa2048.pem", "keys/rsa3prime.pem"}) {
    SCOPED_TRACE(fixture);
    const SecureBytes der = keyBlock(fixture);
    const auto key = std::get<RsaPrivateKey>(readPKCS1Key(der));

    // RSAPrivateKey: version n e d p q dP dQ qInv [otherPrimeInfos]
    der::Reader outer(der);
    der::Reader r = outer.readSequence();
    auto next = [](der::Reader& reader) {
      const ByteView v = der::integerMagnitude(reader.readInteger());
      return SecureBytes(v.begin(), v.end());
    };
    next(r);
    const SecureBytes n = next(r);
    const SecureBytes e = next(r);
    next(r);
    std::vector<SecureBytes> primes = {next(r), next(r)};
    std::vector<SecureBytes> exponents = {next(r), next(r)};
    std::vector<SecureBytes> coefficients = {next(r)};
    if (!r.empty()) {
      der::Reader infos = r.readSequence();
      while (!infos.empty()) {
        der::Reader info = infos.readSequence();
        primes.push_back(next(info));
        exponents.push_back(next(info));
        coefficients.push_back(next(info));
      }
    }
    EXPECT_EQ(toHex(key.n), toHex(n));
    EXPECT_EQ(toHex(key.e), toHex(e));
    EXPECT_EQ(hexList(key.primes), hexList(primes));
    EXPECT_EQ(hexList(key.exponents), hexList(exponents));
    EXPECT_EQ(hexList(key.coefficients), hexList(coefficients));
  }
  EXPECT_EQ(std::get<RsaPrivateKey>(readPKCS1Key(keyBlock("keys/rsa3prime.pem"))).primes.size(),
            3u);
}

// --- SEC 1 --------------------------------------------------------------

struct EcParts {
  Bytes version = integer(1);
  Bytes scalar = fromHex("0401 01");  // OCTET STRING 01
  Bytes parameters = bytes(der::explicitTag(0, oid(kP256)));
  Bytes publicKey;
  Bytes after;

  Bytes build() const { return cat({seq({cat({version, scalar, parameters, publicKey})}), after}); }
};

struct EcCase {
  const char* name;
  std::function<void(EcParts&)> change;
  std::optional<Bytes> curve;
  const char* expected;
};

const EcCase kEcCases[] = {
    {"scalar 1 on P-256", [](EcParts&) {}, std::nullopt, "ok"},
    {"bytes after the structure are ignored",
     [](EcParts& k) {
       k.after = {0x00, 0x01};
     },
     std::nullopt, "ok"},
    {"stored public key is not used",
     [](EcParts& k) { k.publicKey = bytes(der::explicitTag(1, der::bitString(fromHex("04AA")))); },
     std::nullopt, "ok"},
    // The DER structure.
    {"not a SEQUENCE", [](EcParts& k) { k.version = fromHex("0500"); }, std::nullopt,
     "x509: failed to parse EC private key: asn1: structure error: tags don't match "
     "(expected 0x02, found 0x05)"},
    {"explicit curve parameters",
     [](EcParts& k) { k.parameters = bytes(der::explicitTag(0, seq({integer(1)}))); }, std::nullopt,
     "x509: failed to parse EC private key: asn1: structure error: tags don't match "
     "(expected 0x06, found 0x30)"},
    {"public key with bad padding bits",
     [](EcParts& k) { k.publicKey = bytes(der::explicitTag(1, fromHex("0302 0101"))); },
     std::nullopt,
     "x509: failed to parse EC private key: asn1: syntax error: invalid padding bits in BIT "
     "STRING"},
    // The version.
    {"version 0", [](EcParts& k) { k.version = integer(0); }, std::nullopt,
     "x509: unknown EC private key version 0"},
    {"version 2 before a bad curve",
     [](EcParts& k) {
       k.version = integer(2);
       k.parameters.clear();
     },
     std::nullopt, "x509: unknown EC private key version 2"},
    // The curve.
    {"no curve", [](EcParts& k) { k.parameters.clear(); }, std::nullopt,
     "x509: unknown elliptic curve"},
    {"secp256k1", [](EcParts& k) { k.parameters = bytes(der::explicitTag(0, oid(kSecp256k1))); },
     std::nullopt, "x509: unknown elliptic curve"},
    {"given curve overrides the structure's",
     [](EcParts& k) { k.parameters = bytes(der::explicitTag(0, oid(kSecp256k1))); }, fromHex(kP256),
     "ok"},
    {"given curve unknown", [](EcParts&) {}, fromHex(kSecp256k1), "x509: unknown elliptic curve"},
    // The private value.
    {"value equal to the order", [](EcParts& k) { k.scalar = octets(fromHex(kP256Order)); },
     std::nullopt, "x509: invalid elliptic curve private key value"},
    {"value zero", [](EcParts& k) { k.scalar = octets(fromHex("00")); }, std::nullopt,
     "x509: invalid elliptic curve private key value"},
    {"empty value", [](EcParts& k) { k.scalar = octets({}); }, std::nullopt,
     "x509: invalid elliptic curve private key value"},
    // Its width.
    {"value longer than the order with leading zeros",
     [](EcParts& k) {
       k.scalar = octets(cat({Bytes(40, 0), fromHex("02")}));
     },
     std::nullopt, "ok"},
};

TEST(ReadECKey, Checks) {
  for (const EcCase& c : kEcCases) {
    SCOPED_TRACE(c.name);
    EcParts parts;
    c.change(parts);
    const Bytes der = parts.build();
    std::optional<ByteView> curve;
    if (c.curve) {
      curve = ByteView(*c.curve);
    }
    expectOutcome([&] { readECKey(der, curve); }, c.expected);
  }
}

TEST(ReadECKey, PadsTheScalarAndComputesThePoint) {
  EcParts parts;
  parts.scalar = octets(cat({Bytes(40, 0), fromHex("01")}));
  const auto key = std::get<EcPrivateKey>(readECKey(parts.build()));
  EXPECT_EQ(key.curve, crypto::Curve::P256);
  EXPECT_EQ(toHex(key.scalar), std::string(62, '0') + "01");
  // 1 * G is the generator of P-256 (SEC 2, 2.4.2).
  EXPECT_EQ(toHex(key.point),
            "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
            "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

// openssl stores the public point; ours is computed from the scalar alone.
TEST(ReadECKey, OpensslKeysOnEveryCurve) {
  struct Case {
    const char* fixture;
    crypto::Curve curve;
  };
  for (const Case& c : {Case{"keys/ec-p224.pem", crypto::Curve::P224},
                        Case{"keys/ec-p256.pem", crypto::Curve::P256},
                        Case{"keys/ec-p384.pem", crypto::Curve::P384},
                        Case{"keys/ec-p521.pem", crypto::Curve::P521}}) {
    SCOPED_TRACE(c.fixture);
    const SecureBytes der = keyBlock(c.fixture);
    const auto key = std::get<EcPrivateKey>(readECKey(der));
    EXPECT_EQ(key.curve, c.curve);
    EXPECT_EQ(key.scalar.size(), crypto::curveInfo(c.curve).scalarBytes);
    der::Reader outer(der);
    der::Reader r = outer.readSequence();
    r.readInteger();
    EXPECT_EQ(toHex(key.scalar), toHex(r.readOctetString()));
    r.readElement(der::contextConstructed(0));
    const der::BitString stored = r.readConstructed(der::contextConstructed(1)).readBitString();
    EXPECT_EQ(toHex(key.point), toHex(stored.bytes));
  }
}

// --- PKCS#8 -------------------------------------------------------------

Bytes privateKeyInfo(const Bytes& algorithm, const Bytes& key) {
  return seq({integer(0), algorithm, octets(key)});
}

std::string keyHex(const PrivateKey& key) {
  if (const auto* rsa = std::get_if<RsaPrivateKey>(&key)) {
    return "rsa " + toHex(rsa->n) + " " + toHex(rsa->d) + " " + hexList(rsa->primes) +
           hexList(rsa->exponents) + hexList(rsa->coefficients);
  }
  const auto& ec = std::get<EcPrivateKey>(key);
  return "ec " + std::string(crypto::curveInfo(ec.curve).name) + " " + toHex(ec.scalar) + " " +
         toHex(ec.point);
}

TEST(ReadPKCS8Key, ReadsWhatTheInnerFormsRead) {
  struct Case {
    const char* pkcs8;
    const char* inner;
  };
  for (const Case& c : {Case{"keys/rsa2048-pkcs8.pem", "keys/rsa2048.pem"},
                        Case{"keys/rsa3prime-pkcs8.pem", "keys/rsa3prime.pem"},
                        Case{"keys/ec-p256-pkcs8.pem", "keys/ec-p256.pem"}}) {
    SCOPED_TRACE(c.pkcs8);
    const SecureBytes inner = keyBlock(c.inner);
    const PrivateKey expected = std::string(c.inner).find("ec-") != std::string::npos
                                    ? readECKey(inner)
                                    : readPKCS1Key(inner);
    SecureBytes der = keyBlock(c.pkcs8);
    EXPECT_EQ(keyHex(readPKCS8Key(der)), keyHex(expected));
    // Block padding left behind by a decryption does not matter.
    der.insert(der.end(), 8, 0x08);
    EXPECT_EQ(keyHex(readPKCS8Key(der)), keyHex(expected));
  }
}

TEST(ReadPKCS8Key, Failures) {
  RsaParts badVersion;
  badVersion.version = integer(2);
  const Bytes rsaAlgorithm = seq({oid(kRsaEncryption), der::null()});
  EcParts ecNoCurve;
  ecNoCurve.parameters.clear();
  EcParts ecSecp256k1;
  ecSecp256k1.parameters = bytes(der::explicitTag(0, oid(kSecp256k1)));

  struct Case {
    const char* name;
    Bytes der;
    const char* expected;
  };
  const Case cases[] = {
      {"truncated", fromHex("3003 0201"), "asn1: syntax error: data truncated"},
      {"version is ignored", seq({integer(7), rsaAlgorithm, octets(RsaParts{}.build())}), "ok"},
      {"RSA reader failure", privateKeyInfo(rsaAlgorithm, badVersion.build()),
       "x509: failed to parse RSA private key embedded in PKCS#8: "
       "x509: unsupported private key version"},
      {"EC curve from the algorithm parameters",
       privateKeyInfo(seq({oid(kEcPublicKey), oid(kP256)}), ecNoCurve.build()), "ok"},
      {"EC curve in the parameters overrides the key's",
       privateKeyInfo(seq({oid(kEcPublicKey), oid(kP256)}), ecSecp256k1.build()), "ok"},
      {"EC parameters that are no OID leave the key's curve",
       privateKeyInfo(seq({oid(kEcPublicKey), der::null()}), EcParts{}.build()), "ok"},
      {"elements after the EC parameters are ignored",
       privateKeyInfo(seq({oid(kEcPublicKey), oid(kP256), der::null()}), ecNoCurve.build()), "ok"},
      {"EC parameters running past the algorithm SEQUENCE",
       privateKeyInfo(seq({oid(kEcPublicKey), fromHex("0609 2A86")}), EcParts{}.build()),
       "asn1: syntax error: data truncated"},
      {"EC curve unknown",
       privateKeyInfo(seq({oid(kEcPublicKey), oid(kSecp256k1)}), EcParts{}.build()),
       "x509: failed to parse EC private key embedded in PKCS#8: x509: unknown elliptic curve"},
      {"EC without any curve", privateKeyInfo(seq({oid(kEcPublicKey)}), ecNoCurve.build()),
       "x509: failed to parse EC private key embedded in PKCS#8: x509: unknown elliptic curve"},
      {"Ed25519", bytes(keyBlock("keys/ed25519-pkcs8.pem")),
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.3.101.112"},
      {"an arc beyond 64 bits printed exactly",
       privateKeyInfo(seq({oid("2A 82 80 80 80 80 80 80 80 80 00")}), EcParts{}.build()),
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: "
       "1.2.18446744073709551616"},
      {"DSA", bytes(keyBlock("keys/dsa-pkcs8.pem")),
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.2.840.10040.4.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome([&] { readPKCS8Key(c.der); }, c.expected);
  }
}

}  // namespace
}  // namespace convert::keys
