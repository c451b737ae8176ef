#include "x509/certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>

#include "convert.h"
#include "crypto/ec.h"
#include "der/reader.h"
#include "der/writer.h"
#include "der_builders.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "pem/pem.h"
#include "test_support.h"

namespace convert::x509 {
namespace {

using testing_support::bytes;
using testing_support::cat;
using testing_support::expectFailure;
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
using testing_support::text;

// OBJECT IDENTIFIER contents.
const char kSha256WithRsa[] = "2A864886F70D01010B";
const char kDsa[] = "2A8648CE380401";
const char kEd25519[] = "2B6570";
const char kCommonName[] = "550403";
const char kSubjectAltName[] = "551D11";
const char kBasicConstraints[] = "551D13";
const char kKeyUsage[] = "551D0F";
const char kAuthorityKeyId[] = "551D23";
const char kSubjectKeyId[] = "551D0E";
const char kIssuerAltName[] = "551D12";
const char kNameConstraints[] = "551D1E";
const char kCrlDistributionPoints[] = "551D1F";
const char kCertificatePolicies[] = "551D20";
const char kExtKeyUsage[] = "551D25";
const char kAuthorityInfoAccess[] = "2B06010505070101";
const char kAnyPolicy[] = "551D2000";
const char kCpsQualifier[] = "2B06010505070201";
const char kServerAuth[] = "2B06010505070301";
const char kOcsp[] = "2B06010505073001";
const char kPrivateExtension[] = "2B06010401868D1F01";  // 1.3.6.1.4.1.99999.1

Bytes nameOf(std::string_view cn) {
  return seq({der::set({seq({oid(kCommonName), text(der::kUtf8String, cn)})})});
}

Bytes validity(const Bytes& notBefore, const Bytes& notAfter) { return seq({notBefore, notAfter}); }

Bytes spki(const Bytes& algorithm, ByteView key) { return seq({algorithm, der::bitString(key)}); }

Bytes rsaKey(ByteView n, ByteView e) { return seq({n, e}); }
const Bytes kModulus = bytes(der::integer(fromHex("C5F1E2D3B4A59687")));
const Bytes kExponent = bytes(der::integer(int64_t{65537}));

Bytes rsaSpki() {
  return spki(seq({oid(kRsaEncryption), der::null()}), rsaKey(kModulus, kExponent));
}

// The P-256 generator, a point that certainly lies on the curve.
Bytes p256Point() { return crypto::ecPublicPoint(crypto::Curve::P256, fromHex("01")); }

Bytes ecSpki(const Bytes& parameters, ByteView point) {
  return spki(cat({seq({cat({oid(kEcPublicKey), parameters})})}), point);
}

Bytes dsaSpki(ByteView params, ByteView y) { return spki(seq({cat({oid(kDsa), params})}), y); }
const Bytes kDsaParams = seq({integer(23), integer(11), integer(4)});

Bytes extension(const char* oidHex, ByteView value, bool critical = false) {
  if (critical) {
    return seq({oid(oidHex), fromHex("0101FF"), der::octetString(value)});
  }
  return seq({oid(oidHex), der::octetString(value)});
}
Bytes extensions(std::initializer_list<ByteView> list) {
  return bytes(der::explicitTag(3, der::sequence(list)));
}

// A version 3 certificate, every part of which a case may replace.
struct CertParts {
  Bytes version = bytes(der::explicitTag(0, integer(2)));
  Bytes serial = integer(1);
  Bytes signature = seq({oid(kSha256WithRsa), der::null()});
  Bytes issuer = nameOf("issuer");
  Bytes validity = x509::validity(text(der::kUtcTime, "250101000000Z"),
                                  text(der::kGeneralizedTime, "20991231235959Z"));
  Bytes subject = nameOf("subject");
  Bytes publicKey = rsaSpki();
  Bytes afterPublicKey;  // unique identifiers and extensions
  Bytes signatureValue = bytes(der::bitString(fromHex("0102030405")));
  Bytes afterCertificate;

  Bytes build() const {
    const Bytes tbs = seq(
        {cat({version, serial, signature, issuer, validity, subject, publicKey, afterPublicKey})});
    return cat({seq({tbs, signature, signatureValue}), afterCertificate});
  }
};

// expected is "ok" (the certificate parses and keeps its exact DER) or the
// failure text.
void expectParse(const Bytes& der, const std::string& expected) {
  expectOutcome([&] { EXPECT_EQ(parseCertificate(der).der, der); }, expected);
}

struct CertCase {
  const char* name;
  std::function<void(CertParts&)> change;
  std::string expected;
};

// NameConstraints with one permitted subtree whose base is generalName.
Bytes nameConstraints(ByteView generalName) {
  return seq({der::element(0xA0, seq({generalName}))});
}

// CRLDistributionPoints with one point named by distributionPoint [0]
// holding name.
Bytes crlDistributionPoint(ByteView name) { return seq({seq({der::element(0xA0, name)})}); }

// Builds each case's certificate and compares the parser's result with the
// case's "ok" or exact failure text.
template <size_t N>
void expectResults(const CertCase (&cases)[N]) {
  for (const CertCase& c : cases) {
    SCOPED_TRACE(c.name);
    CertParts parts;
    c.change(parts);
    expectParse(parts.build(), c.expected);
  }
}

const CertCase kStructureCases[] = {
    {"well formed", [](CertParts&) {}, "ok"},
    {"bytes after the certificate", [](CertParts& p) { p.afterCertificate = {0x00}; },
     "asn1: syntax error: trailing data"},
    {"version 1 left out", [](CertParts& p) { p.version.clear(); }, "ok"},
    {"version above 3", [](CertParts& p) { p.version = bytes(der::explicitTag(0, integer(3))); },
     "x509: invalid certificate version"},
    {"serial not minimally encoded", [](CertParts& p) { p.serial = fromHex("02020001"); },
     "asn1: structure error: integer not minimally-encoded"},
    {"negative serial", [](CertParts& p) { p.serial = integer(-5); }, "ok"},
    {"issuer not a SEQUENCE", [](CertParts& p) { p.issuer = fromHex("3100"); },
     "asn1: structure error: tags don't match (expected 0x30, found 0x31)"},
    {"empty relative distinguished name", [](CertParts& p) { p.subject = seq({fromHex("3100")}); },
     "x509: invalid RDNSequence: empty relative distinguished name"},
    {"empty subject", [](CertParts& p) { p.subject = fromHex("3000"); }, "ok"},
    {"signature value missing", [](CertParts& p) { p.signatureValue.clear(); },
     "asn1: syntax error: sequence truncated"},

    // Validity times (RFC 5280 4.1.2.5).
    {"leap day",
     [](CertParts& p) {
       p.validity =
           validity(text(der::kUtcTime, "240229000000Z"), text(der::kUtcTime, "491231235959Z"));
     },
     "ok"},
    {"no leap day in 2025",
     [](CertParts& p) {
       p.validity =
           validity(text(der::kUtcTime, "250229000000Z"), text(der::kUtcTime, "491231235959Z"));
     },
     "x509: malformed validity time"},
    {"UTCTime without Z",
     [](CertParts& p) {
       p.validity =
           validity(text(der::kUtcTime, "250101000000+0100"), text(der::kUtcTime, "491231235959Z"));
     },
     "x509: malformed validity time"},
    {"GeneralizedTime with fraction",
     [](CertParts& p) {
       p.validity = validity(text(der::kUtcTime, "250101000000Z"),
                             text(der::kGeneralizedTime, "20991231235959.5Z"));
     },
     "x509: malformed validity time"},
    {"month 13",
     [](CertParts& p) {
       p.validity =
           validity(text(der::kUtcTime, "251301000000Z"), text(der::kUtcTime, "491231235959Z"));
     },
     "x509: malformed validity time"},
    {"time of another type",
     [](CertParts& p) {
       p.validity = validity(text(der::kPrintableString, "250101000000Z"),
                             text(der::kUtcTime, "491231235959Z"));
     },
     "x509: malformed validity time"},

    // Unique identifiers.
    {"issuer and subject unique identifiers",
     [](CertParts& p) { p.afterPublicKey = fromHex("8102 00AB 8202 04F0"); }, "ok"},
    {"unique identifier with 8 unused bits",
     [](CertParts& p) { p.afterPublicKey = fromHex("8102 08AB"); },
     "x509: malformed unique identifier"},
    // DER's rule for a BIT STRING holds under the IMPLICIT tags: the unused
    // bits are zero (X.690 11.2.1).
    {"issuer unique identifier with a padding bit set",
     [](CertParts& p) { p.afterPublicKey = fromHex("8102 01AB"); },
     "x509: malformed unique identifier"},
    {"subject unique identifier with a padding bit set",
     [](CertParts& p) { p.afterPublicKey = fromHex("8102 00AB 8202 04F8"); },
     "x509: malformed unique identifier"},
};

TEST(ParseCertificate, Structure) { expectResults(kStructureCases); }

const CertCase kPublicKeyCases[] = {
    // RSA (RFC 3279 2.3.1).
    {"RSA without parameters",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption)}), rsaKey(kModulus, kExponent));
     },
     "x509: RSA key missing NULL parameters"},
    {"RSA with an OID as parameters",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), oid(kP256)}), rsaKey(kModulus, kExponent));
     },
     "x509: RSA key missing NULL parameters"},
    // The parameters are one element; elements after it are ignored.
    {"RSA NULL parameters followed by more",
     [](CertParts& p) {
       p.publicKey =
           spki(seq({oid(kRsaEncryption), der::null(), integer(0)}), rsaKey(kModulus, kExponent));
     },
     "ok"},
    {"RSA parameters running past their SEQUENCE",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), fromHex("0502")}), rsaKey(kModulus, kExponent));
     },
     "asn1: syntax error: data truncated"},
    {"bytes after the RSA key",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}),
                          cat({rsaKey(kModulus, kExponent), fromHex("0500")}));
     },
     "x509: trailing data after RSA public key"},
    {"RSA modulus zero",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}), rsaKey(integer(0), kExponent));
     },
     "x509: RSA modulus is not a positive number"},
    {"RSA modulus negative",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}), rsaKey(integer(-7), kExponent));
     },
     "x509: RSA modulus is not a positive number"},
    {"RSA exponent zero",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}), rsaKey(kModulus, integer(0)));
     },
     "x509: RSA public exponent is not a positive number"},
    {"RSA exponent negative",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}), rsaKey(kModulus, integer(-3)));
     },
     "x509: RSA public exponent is not a positive number"},
    {"RSA key not a SEQUENCE",
     [](CertParts& p) {
       p.publicKey = spki(seq({oid(kRsaEncryption), der::null()}), kModulus);
     },
     "asn1: structure error: tags don't match (expected 0x30, found 0x02)"},

    // EC (RFC 5480 2).
    {"EC on P-256", [](CertParts& p) { p.publicKey = ecSpki(oid(kP256), p256Point()); }, "ok"},
    {"EC without parameters", [](CertParts& p) { p.publicKey = ecSpki({}, p256Point()); },
     "x509: failed to parse ECDSA parameters as named curve"},
    {"EC with explicit parameters",
     [](CertParts& p) { p.publicKey = ecSpki(seq({integer(1)}), p256Point()); },
     "x509: failed to parse ECDSA parameters as named curve"},
    {"EC parameters followed by more",
     [](CertParts& p) {
       p.publicKey = ecSpki(cat({oid(kP256), fromHex("0500")}), p256Point());
     },
     "ok"},
    {"EC on secp256k1", [](CertParts& p) { p.publicKey = ecSpki(oid(kSecp256k1), p256Point()); },
     "x509: unsupported elliptic curve"},
    {"EC point compressed",
     [](CertParts& p) {
       Bytes point = p256Point();
       point.resize(33);
       point[0] = 0x02 | (p256Point().back() & 1);
       p.publicKey = ecSpki(oid(kP256), point);
     },
     "x509: failed to unmarshal elliptic curve point"},
    {"EC point off the curve",
     [](CertParts& p) {
       Bytes point = p256Point();
       point.back() ^= 1;
       p.publicKey = ecSpki(oid(kP256), point);
     },
     "x509: failed to unmarshal elliptic curve point"},

    // DSA (RFC 3279 2.3.2).
    {"DSA", [](CertParts& p) { p.publicKey = dsaSpki(kDsaParams, integer(9)); }, "ok"},
    {"bytes after the DSA key",
     [](CertParts& p) {
       p.publicKey = dsaSpki(kDsaParams, cat({integer(9), integer(1)}));
     },
     "x509: trailing data after DSA public key"},
    {"DSA parameters followed by more",
     [](CertParts& p) {
       p.publicKey = dsaSpki(cat({kDsaParams, fromHex("0500")}), integer(9));
     },
     "ok"},
    {"DSA without parameters", [](CertParts& p) { p.publicKey = dsaSpki({}, integer(9)); },
     "asn1: syntax error: sequence truncated"},
    {"DSA q negative",
     [](CertParts& p) {
       p.publicKey = dsaSpki(seq({integer(23), integer(-11), integer(4)}), integer(9));
     },
     "x509: zero or negative DSA parameter"},
    // Only p, q and g are asked to be positive, and they are read first.
    {"DSA key zero", [](CertParts& p) { p.publicKey = dsaSpki(kDsaParams, integer(0)); }, "ok"},
    {"DSA key negative", [](CertParts& p) { p.publicKey = dsaSpki(kDsaParams, integer(-9)); },
     "ok"},
    {"DSA g zero and bytes after the key",
     [](CertParts& p) {
       p.publicKey =
           dsaSpki(seq({integer(23), integer(11), integer(0)}), cat({integer(9), integer(1)}));
     },
     "x509: zero or negative DSA parameter"},

    // Other algorithms are not read.
    {"Ed25519 key with any bytes",
     [](CertParts& p) { p.publicKey = spki(seq({oid(kEd25519)}), fromHex("FFFF")); }, "ok"},
};

TEST(ParseCertificate, SubjectPublicKey) { expectResults(kPublicKeyCases); }

// The exponent is only asked to be positive: 2^64 + 1 is read whole.
TEST(ParseCertificate, RsaExponentWiderThan64BitsIsKept) {
  CertParts parts;
  parts.publicKey = spki(seq({oid(kRsaEncryption), der::null()}),
                         rsaKey(kModulus, fromHex("02 09 01 00 00 00 00 00 00 00 01")));
  const Certificate cert = parseCertificate(parts.build());
  const auto* pub = std::get_if<RsaPublicKey>(&cert.publicKey);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(testing_support::toHex(pub->e), "010000000000000001");
}

const CertCase kExtensionCases[] = {
    {"critical basic constraints with path length",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kBasicConstraints, fromHex("3006 0101FF 020101"), true)});
     },
     "ok"},
    {"basic constraints with FALSE encoded",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kBasicConstraints, fromHex("3003 010100"))});
     },
     "ok"},
    {"negative path length",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kBasicConstraints, fromHex("3003 0201FF"))});
     },
     "x509: malformed basicConstraints extension"},
    {"key usage not a BIT STRING",
     [](CertParts& p) { p.afterPublicKey = extensions({extension(kKeyUsage, fromHex("0401A0"))}); },
     "x509: malformed keyUsage extension"},
    {"bytes after an extension value",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kKeyUsage, fromHex("030205A0 00"))});
     },
     "x509: malformed keyUsage extension"},
    {"alternative names of every form",
     [](CertParts& p) {
       const Bytes all = seq({cat({
           text(0x81, "a@example.com"),
           text(0x82, "example.com"),
           text(0x86, "https://x/"),
           fromHex("8704 0A000001"),
           fromHex("8710 20010DB8000000000000000000000001"),
           fromHex("8803 2A0304"),
           bytes(der::element(0xA4, nameOf("dir"))),
           bytes(der::element(0xA0, cat({oid(kPrivateExtension),
                                         der::explicitTag(0, text(der::kUtf8String, "x"))}))),
       })});
       p.afterPublicKey = extensions({extension(kSubjectAltName, all)});
     },
     "ok"},
    {"empty alternative names",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectAltName, fromHex("3000"))});
     },
     "x509: malformed subjectAltName extension"},
    {"IP address of five bytes",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectAltName, fromHex("3007 8705 0A00000100"))});
     },
     "x509: malformed subjectAltName extension"},
    {"DNS name that is not IA5",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectAltName, fromHex("3004 8202 C3A4"))});
     },
     "x509: malformed subjectAltName extension"},
    {"general name of an unknown form",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectAltName, fromHex("3003 890100"))});
     },
     "x509: malformed subjectAltName extension"},
    {"authority key identifier with issuer and serial",
     [](CertParts& p) {
       const Bytes aki = seq(
           {cat({fromHex("8002 ABCD"), der::element(0xA1, bytes(der::element(0xA4, nameOf("ca")))),
                 fromHex("8201 05")})});
       p.afterPublicKey = extensions({extension(kAuthorityKeyId, aki)});
     },
     "ok"},
    {"authority key identifier with an empty serial",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kAuthorityKeyId, fromHex("3002 8200"))});
     },
     "x509: malformed authorityKeyIdentifier extension"},
    // The rules of INTEGER and OBJECT IDENTIFIER hold under IMPLICIT tags
    // as under their own (X.690 8.3.2, 8.19.2).
    {"authority serial with a leading 00",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kAuthorityKeyId, fromHex("3004 8202 0005"))});
     },
     "x509: malformed authorityKeyIdentifier extension"},
    {"authority serial with a leading FF",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kAuthorityKeyId, fromHex("3004 8202 FF80"))});
     },
     "x509: malformed authorityKeyIdentifier extension"},
    {"registered ID with a subidentifier led by 80",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectAltName, fromHex("3005 8803 2A8004"))});
     },
     "x509: malformed subjectAltName extension"},
    {"registered ID led by 80",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kIssuerAltName, fromHex("3004 8802 8001"))});
     },
     "x509: malformed issuerAltName extension"},
    {"subject key identifier not an OCTET STRING",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kSubjectKeyId, fromHex("0302 00AB"))});
     },
     "x509: malformed subjectKeyIdentifier extension"},
    {"issuer alternative name of an unknown form",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kIssuerAltName, fromHex("3003 890100"))});
     },
     "x509: malformed issuerAltName extension"},

    // Name constraints: an iPAddress base is an address and its mask.
    {"name constraints on an IPv4 address and mask",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kNameConstraints, nameConstraints(fromHex("8708 0A000000 FF000000")))});
     },
     "ok"},
    {"name constraints on an IPv6 address and mask",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(
           kNameConstraints, nameConstraints(fromHex("8720 20010DB8000000000000000000000000"
                                                     "FFFFFFFF000000000000000000000000")))});
     },
     "ok"},
    {"name constraints on an address without its mask",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kNameConstraints, nameConstraints(fromHex("8704 0A000000")))});
     },
     "x509: malformed nameConstraints extension"},
    {"name constraints with an empty subtree list",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kNameConstraints, fromHex("3002 A000"))});
     },
     "x509: malformed nameConstraints extension"},

    // Extended key usage.
    {"extended key usage for servers",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kExtKeyUsage, seq({oid(kServerAuth)}))});
     },
     "ok"},
    {"empty extended key usage",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kExtKeyUsage, fromHex("3000"))});
     },
     "x509: malformed extKeyUsage extension"},
    {"extended key usage holding an INTEGER",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kExtKeyUsage, seq({integer(1)}))});
     },
     "x509: malformed extKeyUsage extension"},

    // Certificate policies.
    {"any policy with a CPS qualifier",
     [](CertParts& p) {
       const Bytes qualifier = seq({oid(kCpsQualifier), text(der::kIa5String, "https://x/")});
       p.afterPublicKey = extensions(
           {extension(kCertificatePolicies, seq({seq({oid(kAnyPolicy), seq({qualifier})})}))});
     },
     "ok"},
    {"policy with an empty qualifier list",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kCertificatePolicies, seq({seq({oid(kAnyPolicy), fromHex("3000")})}))});
     },
     "x509: malformed certificatePolicies extension"},
    {"empty certificate policies",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kCertificatePolicies, fromHex("3000"))});
     },
     "x509: malformed certificatePolicies extension"},

    // CRL distribution points.
    {"CRL distribution point by full name",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kCrlDistributionPoints,
                      crlDistributionPoint(der::element(0xA0, text(0x86, "http://crl/"))))});
     },
     "ok"},
    {"CRL distribution point named in another form",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(
           kCrlDistributionPoints, crlDistributionPoint(der::element(0xA2, fromHex("0500"))))});
     },
     "x509: malformed cRLDistributionPoints extension"},
    {"CRL distribution point with reasons",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kCrlDistributionPoints, seq({seq({fromHex("8102 0560")})}))});
     },
     "ok"},
    {"CRL reasons with a padding bit set",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kCrlDistributionPoints, seq({seq({fromHex("8102 0561")})}))});
     },
     "x509: malformed cRLDistributionPoints extension"},
    {"CRL reasons with unused bits in an empty string",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kCrlDistributionPoints, seq({seq({fromHex("8101 01")})}))});
     },
     "x509: malformed cRLDistributionPoints extension"},
    {"empty CRL distribution points",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kCrlDistributionPoints, fromHex("3000"))});
     },
     "x509: malformed cRLDistributionPoints extension"},

    // Authority information access.
    {"OCSP responder location",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kAuthorityInfoAccess, seq({seq({oid(kOcsp), text(0x86, "http://ocsp/")})}))});
     },
     "ok"},
    {"access location of an unknown form",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kAuthorityInfoAccess, seq({seq({oid(kOcsp), fromHex("890100")})}))});
     },
     "x509: malformed authorityInfoAccess extension"},
    {"access description without a location",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kAuthorityInfoAccess, seq({seq({oid(kOcsp)})}))});
     },
     "x509: malformed authorityInfoAccess extension"},

    {"unknown extension with any value",
     [](CertParts& p) {
       p.afterPublicKey = extensions({extension(kPrivateExtension, fromHex("FFFF"), true)});
     },
     "ok"},
    {"the same extension twice",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kKeyUsage, fromHex("030205A0")), extension(kKeyUsage, fromHex("030205A0"))});
     },
     "x509: certificate contains duplicate extensions"},
    // The first fault in extension order is reported, whether a repeated
    // identifier or a fault of the extension itself.
    {"a repeated extension, the repeat malformed",
     [](CertParts& p) {
       p.afterPublicKey = extensions(
           {extension(kKeyUsage, fromHex("030205A0")), extension(kKeyUsage, fromHex("0500"))});
     },
     "x509: certificate contains duplicate extensions"},
    {"a repeated extension, then a malformed one",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kKeyUsage, fromHex("030205A0")),
                       extension(kKeyUsage, fromHex("030205A0")), extension(kSubjectKeyId, {})});
     },
     "x509: certificate contains duplicate extensions"},
    {"a malformed extension, then a repeated one",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kSubjectKeyId, {}), extension(kKeyUsage, fromHex("030205A0")),
                       extension(kKeyUsage, fromHex("030205A0"))});
     },
     "x509: malformed subjectKeyIdentifier extension"},
    {"a repeated extension, then one without a value",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kKeyUsage, fromHex("030205A0")),
                       extension(kKeyUsage, fromHex("030205A0")), seq({oid(kBasicConstraints)})});
     },
     "x509: certificate contains duplicate extensions"},
    {"an extension without a value, then a repeated one",
     [](CertParts& p) {
       p.afterPublicKey =
           extensions({extension(kKeyUsage, fromHex("030205A0")), seq({oid(kBasicConstraints)}),
                       extension(kKeyUsage, fromHex("030205A0"))});
     },
     "asn1: syntax error: sequence truncated"},
    {"extension without a value",
     [](CertParts& p) { p.afterPublicKey = extensions({seq({oid(kKeyUsage)})}); },
     "asn1: syntax error: sequence truncated"},
    {"two SEQUENCEs under [3]",
     [](CertParts& p) {
       p.afterPublicKey = bytes(der::explicitTag(
           3, cat({seq({extension(kKeyUsage, fromHex("030205A0"))}), fromHex("3000")})));
     },
     "asn1: syntax error: trailing data"},
};

TEST(ParseCertificate, Extensions) { expectResults(kExtensionCases); }

SecureBytes firstBlockOf(const std::string& fixture) {
  const Bytes file = testing_support::readFile(testing_support::testdata(fixture));
  const auto found = pem::nextPEMBlock(file);
  if (!found) {
    ADD_FAILURE() << fixture << " holds no PEM block";
    return {};
  }
  return found->block.bytes;
}

// Certificates from openssl: each public key must equal the one of the key
// it was made from.
TEST(ParseCertificate, OpensslCertificatesCarryTheirKeys) {
  struct Case {
    const char* cert;
    const char* key;
  };
  const Case cases[] = {
      {"x509/leaf-rsa2048.pem", "keys/rsa2048.pem"},
      {"x509/leaf-rsa2048-v1.pem", "keys/rsa2048.pem"},
      {"x509/ca-rsa.pem", "keys/ca-rsa.pem"},
      {"x509/rsa3prime.pem", "keys/rsa3prime.pem"},
      {"x509/ec-p224.pem", "keys/ec-p224.pem"},
      {"x509/ec-p256.pem", "keys/ec-p256.pem"},
      {"x509/ec-p384.pem", "keys/ec-p384.pem"},
      {"x509/ec-p521.pem", "keys/ec-p521.pem"},
      {"x509/implicit-fields.pem", "keys/ec-p256.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    const SecureBytes der = firstBlockOf(c.cert);
    const Certificate cert = parseCertificate(der);
    EXPECT_TRUE(std::ranges::equal(cert.der, der));
    // The key files hold PKCS#1 or SEC 1 after an optional EC PARAMETERS block.
    const Bytes keyFile = testing_support::readFile(testing_support::testdata(c.key));
    auto block = pem::nextPEMBlock(keyFile);
    if (block && block->block.type == "EC PARAMETERS") {
      block = pem::nextPEMBlock(block->rest);
    }
    ASSERT_TRUE(block);
    const keys::PrivateKey key = block->block.type == "RSA PRIVATE KEY"
                                     ? keys::readPKCS1Key(block->block.bytes)
                                     : keys::readECKey(block->block.bytes);
    if (const auto* rsa = std::get_if<keys::RsaPrivateKey>(&key)) {
      const auto* pub = std::get_if<RsaPublicKey>(&cert.publicKey);
      ASSERT_NE(pub, nullptr);
      EXPECT_EQ(pub->n, rsa->n);
      EXPECT_EQ(pub->e, rsa->e);
    } else {
      const auto& ec = std::get<keys::EcPrivateKey>(key);
      const auto* pub = std::get_if<EcPublicKey>(&cert.publicKey);
      ASSERT_NE(pub, nullptr);
      EXPECT_EQ(pub->curve, ec.curve);
      EXPECT_EQ(pub->point, ec.point);
    }
  }
}

TEST(ParseCertificate, OpensslCertificatesOfOtherKinds) {
  const SecureBytes dsa = firstBlockOf("x509/dsa.pem");
  EXPECT_TRUE(std::holds_alternative<OtherPublicKey>(parseCertificate(dsa).publicKey));
  const SecureBytes ed25519 = firstBlockOf("x509/ed25519.pem");
  EXPECT_TRUE(std::holds_alternative<OtherPublicKey>(parseCertificate(ed25519).publicKey));
  const SecureBytes secp256k1 = firstBlockOf("x509/ec-secp256k1.pem");
  expectFailure([&] { parseCertificate(secp256k1); }, "x509: unsupported elliptic curve");
}

// A CA certificate's public key is carried, not read: what the leaf's rules
// refuse in a key passes, while the SubjectPublicKeyInfo around it must
// still be SEQUENCE { AlgorithmIdentifier, BIT STRING } in DER.
TEST(ParseCaCertificate, KeyIsCarriedUnreadWithinWellFormedDer) {
  struct Case {
    const char* name;
    std::function<void(CertParts&)> change;
    std::string asLeaf;
    std::string asCa;
  };
  const Case cases[] = {
      {"EC on secp256k1", [](CertParts& p) { p.publicKey = ecSpki(oid(kSecp256k1), p256Point()); },
       "x509: unsupported elliptic curve", "ok"},
      {"EC with explicit parameters",
       [](CertParts& p) { p.publicKey = ecSpki(seq({integer(1)}), p256Point()); },
       "x509: failed to parse ECDSA parameters as named curve", "ok"},
      {"EC point compressed",
       [](CertParts& p) { p.publicKey = ecSpki(oid(kP256), ByteView(p256Point()).first(33)); },
       "x509: failed to unmarshal elliptic curve point", "ok"},
      {"RSA without NULL parameters",
       [](CertParts& p) {
         p.publicKey = spki(seq({oid(kRsaEncryption)}), rsaKey(kModulus, kExponent));
       },
       "x509: RSA key missing NULL parameters", "ok"},
      {"DSA q negative",
       [](CertParts& p) {
         p.publicKey = dsaSpki(seq({integer(23), integer(-11), integer(4)}), integer(9));
       },
       "x509: zero or negative DSA parameter", "ok"},

      // The structure stays strict.
      {"SubjectPublicKeyInfo not a SEQUENCE",
       [](CertParts& p) {
         p.publicKey = bytes(der::set({seq({oid(kEd25519)}), der::bitString({})}));
       },
       "asn1: structure error: tags don't match (expected 0x30, found 0x31)",
       "asn1: structure error: tags don't match (expected 0x30, found 0x31)"},
      {"algorithm without its OID",
       [](CertParts& p) {
         p.publicKey = seq({seq({}), der::bitString({})});
       },
       "asn1: syntax error: sequence truncated", "asn1: syntax error: sequence truncated"},
      {"key in an OCTET STRING",
       [](CertParts& p) {
         p.publicKey = seq({seq({oid(kEd25519)}), octets(fromHex("04"))});
       },
       "asn1: structure error: tags don't match (expected 0x03, found 0x04)",
       "asn1: structure error: tags don't match (expected 0x03, found 0x04)"},
      {"key missing", [](CertParts& p) { p.publicKey = seq({seq({oid(kEd25519)})}); },
       "asn1: syntax error: sequence truncated", "asn1: syntax error: sequence truncated"},
      {"BIT STRING with a padding bit set",
       [](CertParts& p) {
         p.publicKey = seq({seq({oid(kEd25519)}), fromHex("030204F1")});
       },
       "asn1: syntax error: invalid padding bits in BIT STRING",
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"parameters with a non-minimal length",
       [](CertParts& p) {
         p.publicKey = seq({seq({oid(kEd25519), fromHex("058100")}), der::bitString({})});
       },
       "asn1: structure error: superfluous leading zeros in length",
       "asn1: structure error: superfluous leading zeros in length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertParts parts;
    c.change(parts);
    const Bytes der = parts.build();
    expectParse(der, c.asLeaf);
    expectOutcome(
        [&] {
          const Certificate ca = parseCaCertificate(der);
          EXPECT_EQ(ca.der, der);
          EXPECT_TRUE(std::holds_alternative<OtherPublicKey>(ca.publicKey));
        },
        c.asCa);
  }
}

// CA certificates from openssl with keys of no use here; each is refused as
// a leaf, for the reason the leaf's rules give.
TEST(ParseCaCertificate, OpensslCaCertificatesWithKeysOfNoUseHere) {
  struct Case {
    const char* cert;
    const char* asLeaf;
  };
  const Case cases[] = {
      {"brainpoolP256r1", "x509: unsupported elliptic curve"},
      {"prime192v1", "x509: unsupported elliptic curve"},
      {"secp256k1", "x509: unsupported elliptic curve"},
      {"p256-explicit", "x509: failed to parse ECDSA parameters as named curve"},
      {"p256-compressed", "x509: failed to unmarshal elliptic curve point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    const SecureBytes der = firstBlockOf(std::string("x509/ca-keys/") + c.cert + ".pem");
    EXPECT_TRUE(std::ranges::equal(parseCaCertificate(der).der, der));
    expectFailure([&] { parseCertificate(der); }, c.asLeaf);
  }
  const SecureBytes notSpki = firstBlockOf("x509/ca-keys/spki-octet-string.pem");
  expectFailure([&] { parseCaCertificate(notSpki); },
                "asn1: structure error: tags don't match (expected 0x03, found 0x04)");
}

// An openssl certificate with a value under each IMPLICIT tag that holds
// one (see make-fixtures-parse.sh), and the same certificate with one of
// those values altered in place to break its type's rule.
TEST(ParseCertificate, OpensslCertificateWithImplicitlyTaggedValues) {
  const SecureBytes fixture = firstBlockOf("x509/implicit-fields.pem");
  const Bytes der(fixture.begin(), fixture.end());
  expectParse(der, "ok");
  struct Case {
    const char* name;
    const char* from;  // hex of bytes that stand once in the certificate
    const char* to;    // hex of as many bytes
    const char* expected;
  };
  const Case cases[] = {
      {"registeredID 1.2.3.4 with 4 as 80 04", "88032A0304", "88032A8004",
       "x509: malformed subjectAltName extension"},
      {"authority serial 7F0102 as 000102", "82037F0102", "8203000102",
       "x509: malformed authorityKeyIdentifier extension"},
      {"CRL reasons with a padding bit set", "81020560", "81020561",
       "x509: malformed cRLDistributionPoints extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes from = fromHex(c.from);
    const Bytes to = fromHex(c.to);
    ASSERT_EQ(from.size(), to.size());
    const auto at = std::ranges::search(der, from);
    ASSERT_FALSE(at.empty());
    ASSERT_TRUE(std::ranges::search(at.end(), der.end(), from.begin(), from.end()).empty());
    Bytes altered = der;
    std::ranges::copy(to, altered.begin() + (at.begin() - der.begin()));
    expectParse(altered, c.expected);
  }
}

}  // namespace
}  // namespace convert::x509
