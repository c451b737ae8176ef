#include "keys/key_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "convert.h"
#include "test_support.h"

namespace convert::keys {
namespace {

using testing_support::expectFailure;

std::string fixture(const std::string& name) {
  const Bytes b = testing_support::readFile(testing_support::testdata(name));
  return std::string(b.begin(), b.end());
}

// What the dispatch reads from keyFile: "rsa <bits>", "ec <curve>", or "no
// block" when the file holds no key block.
std::string dispatch(const std::string& keyFile, const std::string& password = "") {
  const std::optional<pem::PemBlock> block = firstKeyBlock(asBytes(keyFile));
  if (!block) {
    return "no block";
  }
  const PrivateKey key = dispatchKey(asBytes(keyFile), *block, asBytes(password));
  if (const auto* rsa = std::get_if<RsaPrivateKey>(&key)) {
    return "rsa " + std::to_string(rsa->n.size() * 8);
  }
  return std::string("ec ") + crypto::curveInfo(std::get<EcPrivateKey>(key).curve).name;
}

bool isKeyDescription(std::string_view expected) {
  return expected.starts_with("rsa ") || expected.starts_with("ec ") || expected == "no block";
}

const char kEncryptedPassword[] = "pfxpack-test";
const char kNotPkcs1[] = "asn1: structure error: tags don't match (expected 0x02, found 0x30)";

struct DispatchCase {
  const char* name;
  std::string keyFile;
  std::string password;
  std::string expected;
};

TEST(KeyDispatch, ChoosesOneReader) {
  const std::string pkcs1 = fixture("keys/rsa2048.pem");
  const std::string pkcs8 = fixture("keys/rsa2048-pkcs8.pem");
  const std::string ecWithParameters = fixture("keys/ec-p256.pem");
  const std::string certificate = fixture("x509/leaf-rsa2048.pem");
  const std::string ecParametersOnly =
      ecWithParameters.substr(0, ecWithParameters.find("-----BEGIN EC PRIVATE"));

  const DispatchCase cases[] = {
      // A DEK-Info header on the first block.
      {"legacy encrypted key", fixture("encrypted/rsa-aes128.pem"), kEncryptedPassword, "rsa 1024"},
      {"DEK-Info decides even without a marker",
       "-----BEGIN PRIVATE KEY-----\nDEK-Info: NOPE,00\n\nAQID\n-----END PRIVATE KEY-----\n", "",
       "x509: unknown encryption mode"},
      {"DEK-Info on the second block only",
       pkcs1 + "-----BEGIN X-----\nDEK-Info: NOPE,00\n\n"
               "AQID\n-----END X-----\n",
       "", "rsa 2048"},
      // The ENCRYPTED marker anywhere.
      {"encrypted PKCS#8", fixture("encrypted/rsa-pkcs8-aes128-sha1.pem"), kEncryptedPassword,
       "rsa 1024"},
      {"ENCRYPTED marker after a plain PKCS#8 block",
       pkcs8 + "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", "", "pkcs8: only PKCS #5 v2.0 supported"},
      // The RSA marker anywhere.
      {"PKCS#1", pkcs1, "", "rsa 2048"},
      {"RSA marker in a comment above PKCS#8", "-----BEGIN RSA PRIVATE KEY----- was here\n" + pkcs8,
       "", kNotPkcs1},
      {"certificate and key in one file", certificate + pkcs1, "", kNotPkcs1},
      // The EC marker anywhere.
      {"SEC 1 after its EC PARAMETERS block", ecWithParameters, "", "ec P-256"},
      {"EC marker after a PKCS#8 RSA block", pkcs8 + "-----BEGIN EC PRIVATE KEY-----", "",
       "x509: failed to parse EC private key: asn1: structure error: tags don't match "
       "(expected 0x04, found 0x30)"},
      // None of the markers.
      {"PKCS#8 RSA", pkcs8, "", "rsa 2048"},
      {"PKCS#8 EC after EC PARAMETERS", ecParametersOnly + fixture("keys/ec-p256-pkcs8.pem"), "",
       "ec P-256"},
      {"markers in lower case do not count",
       "-----begin rsa private key-----\n-----BEGIN ec PRIVATE KEY-----\n" + pkcs8, "", "rsa 2048"},
      {"marker without its dashes does not count", "BEGIN RSA PRIVATE KEY\n" + pkcs8, "",
       "rsa 2048"},
      {"traditional DSA key", fixture("keys/dsa.pem"), "",
       "asn1: structure error: tags don't match (expected 0x30, found 0x02)"},
      // No key block.
      {"only EC PARAMETERS", ecParametersOnly, "", "no block"},
      {"no block at all", "nothing here\n", "", "no block"},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (isKeyDescription(c.expected)) {
      EXPECT_EQ(dispatch(c.keyFile, c.password), c.expected);
    } else {
      expectFailure([&] { dispatch(c.keyFile, c.password); }, c.expected);
    }
  }
}

TEST(KeyDispatch, EveryCurveFromEcparamGenkey) {
  for (const char* name : {"p224", "p256", "p384", "p521"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(std::string("keys/ec-") + name + ".pem");
    ASSERT_EQ(file.find("-----BEGIN EC PARAMETERS-----"), 0u);
    EXPECT_EQ(dispatch(file).substr(0, 4), "ec P");
  }
  expectFailure([] { dispatch(fixture("keys/ec-secp256k1.pem")); }, "x509: unknown elliptic curve");
}

// The form is decided once, for the legacy reader too: the RSA marker
// anywhere picks PKCS#1 inside a DEK-Info block, whatever else the file
// holds, and the ENCRYPTED marker does not count there.
TEST(KeyDispatch, FormOfTheFirstKeyBlock) {
  const std::string dekInfo =
      "-----BEGIN X-----\nDEK-Info: AES-128-CBC,00\n\nAQID\n-----END X-----\n";
  const std::string plain = "-----BEGIN X-----\nAQID\n-----END X-----\n";
  const std::string rsa = "-----BEGIN RSA PRIVATE KEY-----\n";
  const std::string ec = "-----BEGIN EC PRIVATE KEY-----\n";
  const std::string encrypted = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string keyFile;
    bool legacyEncrypted;
    KeyForm form;
  };
  const Case cases[] = {
      {"DEK-Info alone", dekInfo, true, KeyForm::Sec1},
      {"DEK-Info and the RSA marker", dekInfo + encrypted + rsa, true, KeyForm::Pkcs1},
      {"DEK-Info and the ENCRYPTED marker", dekInfo + encrypted + ec, true, KeyForm::Sec1},
      {"ENCRYPTED before RSA", plain + rsa + encrypted, false, KeyForm::EncryptedPkcs8},
      {"RSA before EC", plain + ec + rsa, false, KeyForm::Pkcs1},
      {"EC", plain + ec, false, KeyForm::Sec1},
      {"no marker", plain, false, KeyForm::Pkcs8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<pem::PemBlock> block = firstKeyBlock(asBytes(c.keyFile));
    ASSERT_TRUE(block.has_value());
    const KeyBlockForm found = keyBlockForm(asBytes(c.keyFile), *block);
    EXPECT_EQ(found.legacyEncrypted, c.legacyEncrypted);
    EXPECT_EQ(found.form, c.form);
  }
}

}  // namespace
}  // namespace convert::keys
