// Byte-level checks of the PKCS#12 writer. Each output is taken apart with
// the DER reader, both safes are decrypted and the MAC recomputed, and the
// pieces are compared with the bytes RFC 7292 and its profile fix.
#include "pkcs12/pkcs12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "convert.h"
#include "crypto/crypto.h"
#include "crypto/kdf.h"
#include "der/reader.h"
#include "der_builders.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "test_support.h"

namespace convert::pkcs12 {
namespace {

using testing_support::bytes;
using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::readFile;
using testing_support::testdata;
using testing_support::toHex;

// Full DER of the object identifiers, from RFC 7292, RFC 5652 and RFC 8017.
constexpr char kOidData[] = "06092a864886f70d010701";
constexpr char kOidEncryptedData[] = "06092a864886f70d010706";
constexpr char kOidCertBag[] = "060b2a864886f70d010c0a0103";
constexpr char kOidShroudedKeyBag[] = "060b2a864886f70d010c0a0102";
constexpr char kOidX509Certificate[] = "060a2a864886f70d01091601";
constexpr char kOidPbe3Des[] = "060a2a864886f70d010c0103";
constexpr char kOidPbeRc2_40[] = "060a2a864886f70d010c0106";
constexpr char kOidRsaEncryption[] = "06092a864886f70d010101";
constexpr char kOidEcPublicKey[] = "06072a8648ce3d0201";

const Bytes kSalt1 = fromHex("0102030405060708");
const Bytes kSalt2 = fromHex("1112131415161718");
const Bytes kSalt3 = fromHex("2122232425262728");

// A random source that hands out given salts and can fail on one draw.
struct ScriptedRandom {
  std::vector<Bytes> salts = {kSalt1, kSalt2, kSalt3};
  size_t failOnDraw = 0;  // 1-based; 0 never fails
  std::vector<size_t> drawSizes;

  RandomSource source() {
    return [this](std::span<uint8_t> out) {
      drawSizes.push_back(out.size());
      if (drawSizes.size() == failOnDraw) {
        throw ConversionError("getrandom: entropy source unavailable");
      }
      const Bytes& salt = salts.at(drawSizes.size() - 1);
      std::copy_n(salt.begin(), out.size(), out.begin());
    };
  }
};

void expectHex(ByteView actual, const std::string& expectedHex, const char* what) {
  if (toHex(actual) != toHex(fromHex(expectedHex))) {
    throw std::runtime_error(std::string(what) + ": got " + toHex(actual) + ", want " +
                             toHex(fromHex(expectedHex)));
  }
}

// A PFX taken apart. open() checks every fixed element on the way (tags,
// OIDs, versions, nothing left over) and throws at the first mismatch.
struct Opened {
  Bytes authSafe;
  Bytes macData;
  Bytes mac;
  Bytes keyPbeParams;
  Bytes certPbeParams;
  Bytes keyCiphertext;
  Bytes certCiphertext;
  SecureBytes certSafeContents;  // decrypted, padding removed
  SecureBytes privateKeyInfo;    // decrypted, padding removed
  std::vector<Bytes> certDers;
  std::vector<Bytes> certAttributes;  // each bag's whole attribute SET
  Bytes keyAttributes;
};

// Decrypts with the PKCS#12 PBE (RFC 7292 C) and strips the RFC 5652 6.3
// padding, which must be 1 to 8 bytes each equal to the count.
SecureBytes pbeDecrypt(crypto::Cipher cipher, ByteView bmp, ByteView salt, ByteView ciphertext) {
  const SecureBytes key =
      crypto::pkcs12DeriveKey(crypto::kPkcs12KeyId, bmp, salt, 2048, crypto::cipherKeySize(cipher));
  const SecureBytes iv = crypto::pkcs12DeriveKey(crypto::kPkcs12IvId, bmp, salt, 2048, 8);
  SecureBytes plain = crypto::cbcDecrypt(cipher, key, iv, ciphertext);
  const uint8_t pad = plain.empty() ? 0 : plain.back();
  if (pad < 1 || pad > 8 || pad > plain.size() ||
      !std::all_of(plain.end() - pad, plain.end(), [pad](uint8_t b) { return b == pad; })) {
    throw std::runtime_error("bad padding");
  }
  plain.resize(plain.size() - pad);
  return plain;
}

// Salt of pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations }.
ByteView pbeSalt(ByteView params) {
  der::Reader r(params);
  der::Reader seq = r.readSequence();
  return seq.readOctetString();
}

Opened open(ByteView pfxDer, ByteView bmp) {
  Opened o;
  der::Reader top(pfxDer);
  der::Reader pfx = top.readSequence();
  top.expectEnd();
  expectHex(pfx.readElement().raw, "020103", "PFX version");
  {
    der::Reader ci = pfx.readSequence();
    expectHex(ci.readElement().raw, kOidData, "authSafe content type");
    der::Reader content = ci.readConstructed(0xA0);
    o.authSafe = bytes(content.readOctetString());
    content.expectEnd();
    ci.expectEnd();
  }
  o.macData = bytes(pfx.readElement(der::kSequence).raw);
  pfx.expectEnd();
  {
    der::Reader mac(o.macData);
    der::Reader macSeq = mac.readSequence();
    der::Reader digestInfo = macSeq.readSequence();
    digestInfo.readSequence();
    o.mac = bytes(digestInfo.readOctetString());
  }

  der::Reader safes(o.authSafe);
  der::Reader authSafe = safes.readSequence();
  safes.expectEnd();
  {
    // Certificate safe: EncryptedData under pbeWithSHAAnd40BitRC2-CBC.
    der::Reader ci = authSafe.readSequence();
    expectHex(ci.readElement().raw, kOidEncryptedData, "certificate safe content type");
    der::Reader wrapper = ci.readConstructed(0xA0);
    der::Reader encryptedData = wrapper.readSequence();
    expectHex(encryptedData.readElement().raw, "020100", "EncryptedData version");
    der::Reader eci = encryptedData.readSequence();
    expectHex(eci.readElement().raw, kOidData, "encrypted content type");
    der::Reader alg = eci.readSequence();
    expectHex(alg.readElement().raw, kOidPbeRc2_40, "certificate safe algorithm");
    o.certPbeParams = bytes(alg.readElement(der::kSequence).raw);
    alg.expectEnd();
    o.certCiphertext = bytes(eci.read(0x80));
    for (der::Reader* r : {&eci, &encryptedData, &wrapper, &ci}) {
      r->expectEnd();
    }
    o.certSafeContents =
        pbeDecrypt(crypto::Cipher::Rc2_40Cbc, bmp, pbeSalt(o.certPbeParams), o.certCiphertext);
  }
  {
    // Key safe: data ContentInfo holding one shrouded key bag.
    der::Reader ci = authSafe.readSequence();
    expectHex(ci.readElement().raw, kOidData, "key safe content type");
    der::Reader wrapper = ci.readConstructed(0xA0);
    der::Reader contents(wrapper.readOctetString());
    der::Reader safeContents = contents.readSequence();
    der::Reader bag = safeContents.readSequence();
    expectHex(bag.readElement().raw, kOidShroudedKeyBag, "key bag type");
    der::Reader value = bag.readConstructed(0xA0);
    der::Reader epki = value.readSequence();
    der::Reader alg = epki.readSequence();
    expectHex(alg.readElement().raw, kOidPbe3Des, "key bag algorithm");
    o.keyPbeParams = bytes(alg.readElement(der::kSequence).raw);
    alg.expectEnd();
    o.keyCiphertext = bytes(epki.readOctetString());
    o.keyAttributes = bytes(bag.readElement(der::kSet).raw);
    for (der::Reader* r : {&epki, &value, &bag, &safeContents, &contents, &wrapper, &ci}) {
      r->expectEnd();
    }
    o.privateKeyInfo =
        pbeDecrypt(crypto::Cipher::DesEde3Cbc, bmp, pbeSalt(o.keyPbeParams), o.keyCiphertext);
  }
  authSafe.expectEnd();

  der::Reader plain(o.certSafeContents);
  der::Reader bags = plain.readSequence();
  plain.expectEnd();
  while (!bags.empty()) {
    der::Reader bag = bags.readSequence();
    expectHex(bag.readElement().raw, kOidCertBag, "certificate bag type");
    der::Reader value = bag.readConstructed(0xA0);
    der::Reader certBag = value.readSequence();
    expectHex(certBag.readElement().raw, kOidX509Certificate, "certificate type");
    der::Reader certValue = certBag.readConstructed(0xA0);
    o.certDers.push_back(bytes(certValue.readOctetString()));
    o.certAttributes.push_back(bytes(bag.readElement(der::kSet).raw));
    for (der::Reader* r : {&certValue, &certBag, &value, &bag}) {
      r->expectEnd();
    }
  }
  return o;
}

keys::EcPrivateKey ecKey(crypto::Curve curve, const Bytes& scalar) {
  return keys::EcPrivateKey{curve, SecureBytes(scalar.begin(), scalar.end()),
                            crypto::ecPublicPoint(curve, scalar)};
}

// A P-256 key from a fixed scalar.
const Bytes kP256Scalar =
    fromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");

x509::Certificate fixtureCert(const std::string& name) {
  return x509::Certificate{readFile(testdata("pkcs12/" + name + ".der")), x509::OtherPublicKey{}};
}

// "pass" as a BMPString with its terminator. Passwords are given to open()
// in this hex form, so the writer's own conversion is not what checks them.
constexpr char kPassBmp[] = "0070006100730073 0000";

Bytes encode(ScriptedRandom& random, const keys::PrivateKey& key, const x509::Certificate& leaf,
             const std::vector<x509::Certificate>& cas, std::string_view password = "pass") {
  return encodeP12(random.source(), key, leaf, cas, password);
}

TEST(Pkcs12, LayoutAndMac) {
  ScriptedRandom random;
  const x509::Certificate leaf = fixtureCert("cert-p256");
  const Bytes pfx = encode(random, ecKey(crypto::Curve::P256, kP256Scalar), leaf, {});
  EXPECT_EQ(random.drawSizes, (std::vector<size_t>{8, 8, 8}));
  const Opened o = open(pfx, fromHex(kPassBmp));

  // The file ends with the 45-byte MacData: SHA-1 without NULL parameters,
  // the MAC, the third salt, no iterations element.
  ASSERT_EQ(o.macData.size(), 45u);
  EXPECT_EQ(toHex(o.macData),
            "302b301f300706052b0e03021a0414" + toHex(o.mac) + "0408" + toHex(kSalt3));
  EXPECT_TRUE(std::equal(o.macData.begin(), o.macData.end(), pfx.end() - 45));
  const SecureBytes macKey =
      crypto::pkcs12DeriveKey(crypto::kPkcs12MacId, fromHex(kPassBmp), kSalt3, 1, 20);
  EXPECT_EQ(toHex(crypto::hmac(crypto::Digest::Sha1, macKey, o.authSafe)), toHex(o.mac));

  // pkcs-12PbeParams: the key bag takes the first salt, the certificates the
  // second, both with 2048 iterations.
  EXPECT_EQ(toHex(o.keyPbeParams), "300e0408" + toHex(kSalt1) + "02020800");
  EXPECT_EQ(toHex(o.certPbeParams), "300e0408" + toHex(kSalt2) + "02020800");

  // One bag, the leaf's, carrying the same localKeyId attribute set as the
  // key bag: SHA-1 of the leaf's DER.
  ASSERT_EQ(o.certDers.size(), 1u);
  EXPECT_EQ(o.certDers[0], leaf.der);
  const std::string attributes =
      "3125 3023 06092a864886f70d010915 3116 0414" + toHex(crypto::sha1(leaf.der));
  EXPECT_EQ(toHex(o.certAttributes[0]), toHex(fromHex(attributes)));
  EXPECT_EQ(toHex(o.keyAttributes), toHex(fromHex(attributes)));

  EXPECT_EQ(toHex(o.privateKeyInfo),
            toHex(keys::encodePrivateKeyInfo(ecKey(crypto::Curve::P256, kP256Scalar))));
}

// A whole file assembled without this writer: make-known-answer.py beside
// the fixtures writes the DER by hand, derives keys with its own RFC 7292
// B.2 code and encrypts with `openssl enc`, for the same inputs, password
// and salts. Every byte must agree.
TEST(Pkcs12, MatchesAFileAssembledFromPrimitives) {
  ScriptedRandom random;
  const keys::PrivateKey key = keys::readPKCS8Key(readFile(testdata("pkcs12/key-rsa2048.der")));
  const std::vector<x509::Certificate> cas = {fixtureCert("issuing"), fixtureCert("intermediate"),
                                              fixtureCert("root")};
  const Bytes pfx =
      encode(random, key, fixtureCert("cert-rsa2048"), cas, "p\xC3\xA4ss\xE2\x82\xAC");
  const Bytes expected = readFile(testdata("pkcs12/known-answer.p12"));
  ASSERT_EQ(pfx.size(), expected.size());
  const auto [ours, theirs] = std::ranges::mismatch(pfx, expected);
  EXPECT_TRUE(ours == pfx.end()) << "first difference at byte " << (ours - pfx.begin());
}

TEST(Pkcs12, SameSaltsSameBytesFreshSaltsDifferentBytes) {
  const keys::PrivateKey key = ecKey(crypto::Curve::P256, kP256Scalar);
  const x509::Certificate leaf = fixtureCert("cert-p256");
  const std::vector<x509::Certificate> cas = {fixtureCert("issuing"), fixtureCert("root")};
  ScriptedRandom first;
  ScriptedRandom second;
  EXPECT_EQ(encode(first, key, leaf, cas), encode(second, key, leaf, cas));

  ScriptedRandom fresh;
  fresh.salts = {fromHex("a1a2a3a4a5a6a7a8"), fromHex("b1b2b3b4b5b6b7b8"),
                 fromHex("c1c2c3c4c5c6c7c8")};
  ScriptedRandom again;
  const Opened a = open(encode(again, key, leaf, cas), fromHex(kPassBmp));
  const Opened b = open(encode(fresh, key, leaf, cas), fromHex(kPassBmp));
  EXPECT_NE(a.keyCiphertext, b.keyCiphertext);
  EXPECT_NE(a.certCiphertext, b.certCiphertext);
  EXPECT_NE(a.mac, b.mac);
  // What was encrypted is the same.
  EXPECT_EQ(toHex(a.privateKeyInfo), toHex(b.privateKeyInfo));
  EXPECT_EQ(toHex(a.certSafeContents), toHex(b.certSafeContents));
}

TEST(Pkcs12, CaBagsFollowTheLeafInOrderWithEmptyAttributeSets) {
  ScriptedRandom random;
  const x509::Certificate leaf = fixtureCert("cert-p256");
  const x509::Certificate issuing = fixtureCert("issuing");
  const x509::Certificate root = fixtureCert("root");
  // Order kept, duplicates kept, the leaf repeated as a CA certificate too.
  const std::vector<x509::Certificate> cas = {root, issuing, root, leaf};
  const Opened o =
      open(encode(random, ecKey(crypto::Curve::P256, kP256Scalar), leaf, cas), fromHex(kPassBmp));
  const std::vector<Bytes> expected = {leaf.der, root.der, issuing.der, root.der, leaf.der};
  EXPECT_EQ(o.certDers, expected);
  ASSERT_EQ(o.certAttributes.size(), 5u);
  EXPECT_EQ(o.certAttributes[0], o.keyAttributes);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(toHex(o.certAttributes[i]), "3100") << i;
  }
}

TEST(Pkcs12, PasswordIsABmpStringWithTerminator) {
  struct Case {
    const char* name;
    std::string password;
    const char* bmp;
  };
  const Case cases[] = {
      {"empty", "", "0000"},
      {"ascii", "pass", kPassBmp},
      // ä ö (two UTF-8 bytes each) and € (three): one 16-bit unit each.
      {"non-ascii", "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC",
       "0070 00e4 0073 0073 0077 00f6 0072 0064 20ac 0000"},
      {"last BMP character", "\xEF\xBF\xBF", "ffff 0000"},
      {"embedded NUL", std::string("a\0b", 3), "0061 0000 0062 0000"},
  };
  const x509::Certificate leaf = fixtureCert("cert-p256");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRandom random;
    const Bytes pfx = encode(random, ecKey(crypto::Curve::P256, kP256Scalar), leaf, {}, c.password);
    // Both safes decrypt and the MAC holds under exactly these bytes.
    const Opened o = open(pfx, fromHex(c.bmp));
    const SecureBytes macKey =
        crypto::pkcs12DeriveKey(crypto::kPkcs12MacId, fromHex(c.bmp), kSalt3, 1, 20);
    EXPECT_EQ(toHex(crypto::hmac(crypto::Digest::Sha1, macKey, o.authSafe)), toHex(o.mac));
  }
}

TEST(Pkcs12, PasswordsWithoutAUcs2FormFailBeforeAnyDraw) {
  const char* const passwords[] = {
      "\xF0\x9F\x98\x80",    // U+1F600, outside the BMP
      "ok\xF4\x8F\xBF\xBF",  // U+10FFFF
      "\xED\xA0\x80",        // a UTF-8-encoded surrogate
      "\xC3",                // truncated sequence
      "\x80",                // stray continuation byte
      "\xC0\xAF",            // overlong "/"
      "\xE2\x82",            // truncated three-byte sequence
      "\xF5\x80\x80\x80",    // above U+10FFFF
      "\xFF",                // never valid in UTF-8
  };
  for (const char* password : passwords) {
    SCOPED_TRACE(toHex(asBytes(password)));
    ScriptedRandom random;
    expectFailure(
        [&] {
          encode(random, ecKey(crypto::Curve::P256, kP256Scalar), fixtureCert("cert-p256"), {},
                 password);
        },
        "pkcs12: string contains characters that cannot be encoded in UCS-2");
    EXPECT_TRUE(random.drawSizes.empty());
  }
}

TEST(Pkcs12, RandomSourceFailures) {
  struct Case {
    size_t failOnDraw;
    const char* expected;
  };
  const Case cases[] = {
      {1, "pkcs12: error reading random salt: getrandom: entropy source unavailable"},
      {2, "getrandom: entropy source unavailable"},
      {3, "getrandom: entropy source unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failOnDraw);
    ScriptedRandom random;
    random.failOnDraw = c.failOnDraw;
    expectFailure(
        [&] {
          encode(random, ecKey(crypto::Curve::P256, kP256Scalar), fixtureCert("cert-p256"), {});
        },
        c.expected);
    EXPECT_EQ(random.drawSizes.size(), c.failOnDraw);
  }
}

TEST(Pkcs12, KeyThatCannotBeEncodedFailsBeforeAnyDraw) {
  ScriptedRandom random;
  keys::EcPrivateKey key = ecKey(crypto::Curve::P256, kP256Scalar);
  key.curve = static_cast<crypto::Curve>(9);
  expectFailure([&] { encode(random, key, fixtureCert("cert-p256"), {}); },
                "pkcs12: error encoding PKCS#8 private key: x509: unknown curve while "
                "marshalling to PKCS#8");
  EXPECT_TRUE(random.drawSizes.empty());
}

TEST(Pkcs12, PaddingAddsOneToEightBytes) {
  // Certificates of eight consecutive lengths give SafeContents of every
  // length modulo 8; a multiple of 8 gains a whole block of 08 bytes.
  std::vector<size_t> padCounts;
  for (size_t extra = 0; extra < 8; ++extra) {
    x509::Certificate leaf{Bytes(300 + extra, 0x5A), x509::OtherPublicKey{}};
    ScriptedRandom random;
    const Opened o =
        open(encode(random, ecKey(crypto::Curve::P256, kP256Scalar), leaf, {}), fromHex(kPassBmp));
    ASSERT_EQ(o.certCiphertext.size() % 8, 0u);
    padCounts.push_back(o.certCiphertext.size() - o.certSafeContents.size());
    EXPECT_EQ(padCounts.back(), 8 - o.certSafeContents.size() % 8);
  }
  std::sort(padCounts.begin(), padCounts.end());
  EXPECT_EQ(padCounts, (std::vector<size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The attribute SETs of the certificate bag and the key bag of a PFX whose
// safes are both data ContentInfos, as `openssl pkcs12 -certpbe NONE
// -keypbe NONE` writes them.
struct PlainBagAttributes {
  Bytes cert;
  Bytes key;
};
PlainBagAttributes plainBagAttributes(ByteView pfxDer) {
  PlainBagAttributes out;
  der::Reader top(pfxDer);
  der::Reader pfx = top.readSequence();
  pfx.readElement();
  der::Reader ci = pfx.readSequence();
  ci.readElement();
  der::Reader outer(ci.readConstructed(0xA0).readOctetString());
  der::Reader authSafe = outer.readSequence();
  while (!authSafe.empty()) {
    der::Reader safe = authSafe.readSequence();
    expectHex(safe.readElement().raw, kOidData, "unencrypted safe");
    der::Reader inner(safe.readConstructed(0xA0).readOctetString());
    der::Reader bags = inner.readSequence();
    while (!bags.empty()) {
      der::Reader bag = bags.readSequence();
      const bool isCert = toHex(bag.readElement().raw) == kOidCertBag;
      bag.readElement();
      (isCert ? out.cert : out.key) = bytes(bag.readElement(der::kSet).raw);
    }
  }
  return out;
}

// The friendly name and the CSP name as `openssl pkcs12 -export -legacy
// -name -CSP` writes them: BMPStrings without a terminator, the name on
// both bags, the CSP name on the key bag, each SET OF in DER order.
TEST(Pkcs12, AttributesMatchOpenssl) {
  const std::string csp = "Microsoft Enhanced RSA and AES Cryptographic Provider";
  struct Case {
    const char* fixture;
    BagAttributes attributes;
  };
  const Case cases[] = {
      {"name", {"pfxpack test", std::nullopt}},
      {"csp", {std::nullopt, csp}},
      {"both", {"web", csp}},
      {"sorted", {"www.example.com, renewed on 4 January 2027", "M"}},
      {"non-ascii", {"Z\xC3\xBCrich \xE2\x82\xAC \xE2\x98\x83", std::nullopt}},
  };
  const x509::Certificate leaf = fixtureCert("cert-p256");
  const keys::PrivateKey key = keys::readPKCS8Key(readFile(testdata("pkcs12/key-p256.der")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const PlainBagAttributes openssl = plainBagAttributes(
        readFile(testdata(std::string("pkcs12/attributes-") + c.fixture + ".p12")));
    ScriptedRandom random;
    const Opened ours =
        open(encodeP12(random.source(), key, leaf, {}, "pass", c.attributes), fromHex(kPassBmp));
    EXPECT_EQ(toHex(ours.certAttributes.at(0)), toHex(openssl.cert));
    EXPECT_EQ(toHex(ours.keyAttributes), toHex(openssl.key));
  }
}

TEST(Pkcs12, AttributesInDetail) {
  const x509::Certificate leaf = fixtureCert("cert-p256");
  const std::string keyId = "3023 06092a864886f70d010915 3116 0414" + toHex(crypto::sha1(leaf.der));
  ScriptedRandom random;
  // OpenSSL refuses a CSP name that is not ASCII; a BMPString holds it as
  // UTF-16 like any other text. The CA bags stay without attributes.
  const Opened o = open(encodeP12(random.source(), ecKey(crypto::Curve::P256, kP256Scalar), leaf,
                                  {fixtureCert("root")}, "pass", {"\xEF\xBF\xBF", "\xC3\x9C"}),
                        fromHex(kPassBmp));
  const std::string name = "3011 06092a864886f70d010914 3104 1e02ffff";
  const std::string cspName = "3011 06092b0601040182371101 3104 1e0200dc";
  EXPECT_EQ(toHex(o.certAttributes[0]), toHex(fromHex("3138" + name + keyId)));
  EXPECT_EQ(toHex(o.keyAttributes), toHex(fromHex("314b" + name + cspName + keyId)));
  EXPECT_EQ(toHex(o.certAttributes[1]), "3100");
}

TEST(Pkcs12, AttributeTextsWithoutABmpStringAreRefusedBeforeAnyDraw) {
  struct Case {
    BagAttributes attributes;
    const char* expected;
  };
  const Case cases[] = {
      {{"", std::nullopt}, "pkcs12: the friendly name is empty"},
      {{"a\xC3", std::nullopt}, "pkcs12: the friendly name is not valid UTF-8"},
      {{"\xED\xA0\x80", std::nullopt}, "pkcs12: the friendly name is not valid UTF-8"},
      {{"\xF0\x9F\x98\x80", std::nullopt},
       "pkcs12: the friendly name contains characters that cannot be encoded in UCS-2"},
      {{std::nullopt, ""}, "pkcs12: the CSP name is empty"},
      {{std::nullopt, "\xFF"}, "pkcs12: the CSP name is not valid UTF-8"},
      {{"ok", "x\xF4\x8F\xBF\xBF"},
       "pkcs12: the CSP name contains characters that cannot be encoded in UCS-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedRandom random;
    expectFailure(
        [&] {
          encodeP12(random.source(), ecKey(crypto::Curve::P256, kP256Scalar),
                    fixtureCert("cert-p256"), {}, "pass", c.attributes);
        },
        c.expected);
    EXPECT_TRUE(random.drawSizes.empty());
  }
}

// The conversion with default options writes what the five-argument form
// writes, and no CA file writes what a CA file without a block writes:
// everything but the salts, and what they change, is the same.
TEST(Pkcs12, ConversionWithDefaultOptionsWritesTheProfile) {
  const testing_support::TempDir dir;
  const std::string cert = testdata("x509/leaf-rsa2048.pem").string();
  const std::string key = testdata("keys/rsa2048.pem").string();
  const std::string chain = testdata("x509/ca-rsa.pem").string();
  const std::string noBlock = (dir / "empty.pem").string();
  testing_support::writeFile(noBlock, std::string_view("no certificate here\n"));
  const auto opened = [&](const std::function<void(const std::string&)>& convert) {
    const std::string out = (dir / "out.p12").string();
    convert(out);
    const Bytes pfx = readFile(out);
    return std::pair(pfx.size(), open(pfx, fromHex(kPassBmp)));
  };
  const auto expectSameContents = [](const std::pair<size_t, Opened>& a,
                                     const std::pair<size_t, Opened>& b) {
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second.certDers, b.second.certDers);
    EXPECT_EQ(a.second.certAttributes, b.second.certAttributes);
    EXPECT_EQ(a.second.keyAttributes, b.second.keyAttributes);
    EXPECT_EQ(toHex(a.second.privateKeyInfo), toHex(b.second.privateKeyInfo));
  };
  for (const std::string& ca : {chain, noBlock}) {
    SCOPED_TRACE(ca);
    expectSameContents(
        opened([&](const std::string& out) { convertPEMtoP12(cert, key, ca, out, "pass"); }),
        opened([&](const std::string& out) {
          convertPEMtoP12(cert, key, std::optional(ca), out, "pass", ExportOptions{});
        }));
  }
  const auto withoutCa = opened([&](const std::string& out) {
    convertPEMtoP12(cert, key, std::nullopt, out, "pass", ExportOptions{});
  });
  EXPECT_EQ(withoutCa.second.certDers.size(), 1u);
  expectSameContents(
      opened([&](const std::string& out) { convertPEMtoP12(cert, key, noBlock, out, "pass"); }),
      withoutCa);
}

// PrivateKeyInfo (RFC 5208) of the keys the writer packages.

SecureBytes secure(const char* hex) {
  const Bytes b = fromHex(hex);
  return SecureBytes(b.begin(), b.end());
}

TEST(PrivateKeyInfo, RsaTwoPrimesIsVersion0WithoutOtherPrimeInfos) {
  // p = 251, q = 241, e = 11; values whose top bit is set gain a 00 byte.
  keys::RsaPrivateKey key;
  key.n = fromHex("ec4b");
  key.e = fromHex("0b");
  key.d = secure("0443");
  key.primes = {secure("fb"), secure("f1")};
  key.exponents = {secure("5b"), secure("83")};
  key.coefficients = {secure("19")};
  EXPECT_EQ(toHex(keys::encodePrivateKeyInfo(key)),
            toHex(fromHex("3037 020100 300d 06092a864886f70d010101 0500 0423"
                          "3021 020100 020300ec4b 02010b 02020443 020200fb 020200f1"
                          "02015b 02020083 020119")));
}

TEST(PrivateKeyInfo, RsaThreePrimesIsVersion1WithOtherPrimeInfos) {
  // p = 251, q = 241, r = 239, e = 11. The third prime's coefficient is
  // (p*q)^-1 mod r = 10.
  keys::RsaPrivateKey key;
  key.n = fromHex("dc9a05");
  key.e = fromHex("0b");
  key.d = secure("09e783");
  key.primes = {secure("fb"), secure("f1"), secure("ef")};
  key.exponents = {secure("5b"), secure("83"), secure("41")};
  key.coefficients = {secure("19"), secure("0a")};
  EXPECT_EQ(toHex(keys::encodePrivateKeyInfo(key)),
            toHex(fromHex("3047 020100 300d 06092a864886f70d010101 0500 0433"
                          "3031 020101 020400dc9a05 02010b 020309e783 020200fb 020200f1"
                          "02015b 02020083 020119"
                          "300c 300a 020200ef 020141 02010a")));
}

TEST(PrivateKeyInfo, RsaWithoutItsCrtValuesIsRefused) {
  keys::RsaPrivateKey key;
  key.n = fromHex("ec4b");
  key.e = fromHex("0b");
  key.d = secure("0443");
  key.primes = {secure("fb"), secure("f1")};
  expectFailure([&] { keys::encodePrivateKeyInfo(key); },
                "x509: RSA private key lacks the primes or CRT values to marshal PKCS#8");
}

TEST(PrivateKeyInfo, EcScalarAtFullWidthAndPublicPointUnderTag1) {
  struct Case {
    crypto::Curve curve;
    const char* curveOid;
    size_t scalarBytes;
    size_t pointBytes;
  };
  const Case cases[] = {
      {crypto::Curve::P224, "06052b81040021", 28, 57},
      {crypto::Curve::P256, "06082a8648ce3d030107", 32, 65},
      {crypto::Curve::P384, "06052b81040022", 48, 97},
      {crypto::Curve::P521, "06052b81040023", 66, 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(crypto::curveInfo(c.curve).name);
    // A scalar with two leading zero bytes, handed over in its minimal form,
    // at full width and with one zero byte too many: the same encoding.
    Bytes full(c.scalarBytes, 0x00);
    for (size_t i = 2; i < full.size(); ++i) {
      full[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const keys::EcPrivateKey key = ecKey(c.curve, full);
    ASSERT_EQ(key.point.size(), c.pointBytes);
    const SecureBytes der = keys::encodePrivateKeyInfo(key);
    keys::EcPrivateKey minimal = key;
    minimal.scalar.erase(minimal.scalar.begin(), minimal.scalar.begin() + 2);
    EXPECT_EQ(toHex(keys::encodePrivateKeyInfo(minimal)), toHex(der));
    keys::EcPrivateKey longer = key;
    longer.scalar.insert(longer.scalar.begin(), 0x00);
    EXPECT_EQ(toHex(keys::encodePrivateKeyInfo(longer)), toHex(der));

    der::Reader top(der);
    der::Reader info = top.readSequence();
    top.expectEnd();
    EXPECT_EQ(toHex(info.readElement().raw), "020100");
    der::Reader alg = info.readSequence();
    EXPECT_EQ(toHex(alg.readElement().raw), kOidEcPublicKey);
    EXPECT_EQ(toHex(alg.readElement().raw), c.curveOid);
    alg.expectEnd();
    der::Reader wrapped(info.readOctetString());
    info.expectEnd();  // no attributes
    der::Reader ec = wrapped.readSequence();
    wrapped.expectEnd();
    EXPECT_EQ(toHex(ec.readElement().raw), "020101");
    EXPECT_EQ(toHex(ec.readOctetString()), toHex(full));
    // No [0] parameters: the next element is [1].
    der::Reader publicKey = ec.readConstructed(0xA1);
    const der::BitString point = publicKey.readBitString();
    EXPECT_EQ(point.unusedBits, 0);
    EXPECT_EQ(toHex(point.bytes), toHex(key.point));
    publicKey.expectEnd();
    ec.expectEnd();
  }
}

TEST(PrivateKeyInfo, EcFailures) {
  keys::EcPrivateKey tooWide = ecKey(crypto::Curve::P256, kP256Scalar);
  tooWide.scalar.insert(tooWide.scalar.begin(), 0x01);
  expectFailure([&] { keys::encodePrivateKeyInfo(tooWide); },
                "x509: failed to marshal EC private key while building PKCS#8: private key value "
                "too large for the curve");
  keys::EcPrivateKey compressed = ecKey(crypto::Curve::P256, kP256Scalar);
  compressed.point.resize(33);
  compressed.point[0] = 0x02;
  expectFailure([&] { keys::encodePrivateKeyInfo(compressed); },
                "x509: failed to marshal EC private key while building PKCS#8: public point is not "
                "uncompressed");
}

TEST(Pkcs12, RsaKeyBagHoldsThePrivateKeyInfo) {
  keys::RsaPrivateKey key;
  key.n = fromHex("dc9a05");
  key.e = fromHex("0b");
  key.d = secure("09e783");
  key.primes = {secure("fb"), secure("f1"), secure("ef")};
  key.exponents = {secure("5b"), secure("83"), secure("41")};
  key.coefficients = {secure("19"), secure("0a")};
  ScriptedRandom random;
  const Opened o = open(encode(random, key, fixtureCert("cert-rsa3prime"), {}), fromHex(kPassBmp));
  EXPECT_EQ(toHex(o.privateKeyInfo), toHex(keys::encodePrivateKeyInfo(key)));
  EXPECT_EQ(toHex(ByteView(o.privateKeyInfo).subspan(7, 11)), kOidRsaEncryption);
}

}  // namespace
}  // namespace convert::pkcs12
