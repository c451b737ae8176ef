// What the PKCS#12 writer produces, read back by a real consumer:
// `openssl pkcs12 -legacy` checks the MAC, decrypts both safes and hands
// back the key and the certificates, which must equal the inputs.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>

#include "convert.h"
#include "crypto/crypto.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "pkcs12/pkcs12.h"
#include "test_support.h"
#include "x509/certificate.h"

namespace convert::pkcs12 {
namespace {

using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::toHex;
using testing_support::writeFile;

std::string fixture(const std::string& name) { return testdata("pkcs12/" + name).string(); }

// The CA chain, issuing CA first, as a CA file lists it.
const char* const kChain[] = {"issuing.der", "intermediate.der", "root.der"};

void randomBytes(std::span<uint8_t> out) {
  static std::random_device device;
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(device());
  }
}

// The BEGIN ... END blocks of a PEM text, without the attribute lines
// openssl prints around them.
std::string pemBlocks(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  bool inside = false;
  while (std::getline(in, line)) {
    inside = inside || line.starts_with("-----BEGIN ");
    if (inside) {
      out += line + "\n";
    }
    inside = inside && !line.starts_with("-----END ");
  }
  return out;
}

// openssl's form of the localKeyID value: upper-case hex pairs and blanks.
std::string spacedHex(ByteView bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

class OpensslReadsOurFile {
 public:
  OpensslReadsOurFile(const std::string& keyName, const std::string& password) : keyName_(keyName) {
    const Bytes keyDer = readFile(fixture("key-" + keyName + ".der"));
    const keys::PrivateKey key = keys::readPKCS8Key(keyDer);
    leaf_ = x509::parseCertificate(readFile(fixture("cert-" + keyName + ".der")));
    for (const char* name : kChain) {
      cas_.push_back(x509::parseCertificate(readFile(fixture(name))));
    }
    writeFile(p12(), encodeP12(randomBytes, key, leaf_, cas_, password));
    // openssl reads a file password as UTF-8 and converts it to a BMPString
    // itself; an empty file is refused, so the empty one goes inline.
    if (password.empty()) {
      passin_ = "-passin pass:";
    } else {
      writeFile(dir_ / "password", password);
      passin_ = "-passin file:" + (dir_ / "password").string();
    }
  }

  std::string p12() const { return (dir_ / "out.p12").string(); }

  // Runs `openssl pkcs12 -legacy` on our file; returns its exit status.
  int pkcs12(const std::string& args, std::string* output) const {
    return run("openssl pkcs12 -legacy -in " + p12() + " " + passin_ + " " + args, output);
  }

  void expectProfile() const {
    std::string info;
    ASSERT_EQ(pkcs12("-info -noout", &info), 0) << info;
    for (const char* line : {"MAC: sha1, Iteration 1", "MAC length: 20, salt length: 8",
                             "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
                             "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"}) {
      EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    }
  }

  // The key openssl extracts is valid and has the same parameters as the
  // input, both put into openssl's own DER form.
  void expectKey() const {
    const std::string extracted = (dir_ / "key.pem").string();
    std::string out;
    ASSERT_EQ(pkcs12("-nocerts -nodes -out " + extracted, &out), 0) << out;
    EXPECT_EQ(run("openssl pkey -in " + extracted + " -check -noout", &out), 0) << out;
    ASSERT_EQ(
        run("openssl pkey -in " + extracted + " -outform DER -out " + (dir_ / "got.der").string(),
            &out),
        0)
        << out;
    ASSERT_EQ(run("openssl pkey -inform DER -in " + fixture("key-" + keyName_ + ".der") +
                      " -outform DER -out " + (dir_ / "want.der").string(),
                  &out),
              0)
        << out;
    EXPECT_EQ(toHex(readFile(dir_ / "got.der")), toHex(readFile(dir_ / "want.der")));
    const Bytes pem = readFile(extracted);
    const std::string text(pem.begin(), pem.end());
    EXPECT_NE(text.find("localKeyID: " + spacedHex(crypto::sha1(leaf_.der))), std::string::npos)
        << text;
  }

  // The certificates come back leaf first, then the chain in order, each
  // byte for byte; only the leaf carries the localKeyID.
  void expectCertificates() const {
    std::string printed;
    ASSERT_EQ(pkcs12("-nokeys", &printed), 0) << printed;
    std::string expected;
    std::vector<std::string> files = {fixture("cert-" + keyName_ + ".der")};
    for (const char* name : kChain) {
      files.push_back(fixture(name));
    }
    for (const std::string& file : files) {
      std::string pem;
      ASSERT_EQ(run("openssl x509 -inform DER -in " + file, &pem), 0) << pem;
      expected += pem;
    }
    EXPECT_EQ(pemBlocks(printed), expected);
    const std::string keyId = "localKeyID: " + spacedHex(crypto::sha1(leaf_.der));
    const size_t first = printed.find(keyId);
    EXPECT_LT(first, printed.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(printed.find(keyId, first + 1), std::string::npos);
  }

  void expectWrongPasswordRefused() const {
    std::string out;
    EXPECT_NE(run("openssl pkcs12 -legacy -in " + p12() +
                      " -passin pass:not-the-password -info "
                      "-noout",
                  &out),
              0);
    EXPECT_NE(out.find("Mac verify error"), std::string::npos) << out;
  }

 private:
  TempDir dir_;
  std::string keyName_;
  std::string passin_;
  x509::Certificate leaf_;
  std::vector<x509::Certificate> cas_;
};

struct Case {
  const char* key;
  const char* password;
};

const Case kCases[] = {
    {"rsa2048", "interop"},
    {"rsa2048", ""},
    {"rsa2048", "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},  // pässwörd€
    {"rsa3prime", "interop"},
    {"p224", "interop"},
    {"p256", ""},
    {"p384", "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},
    {"p521", "interop"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.key << " \"" << c.password << "\""; }

class Pkcs12Interop : public ::testing::TestWithParam<Case> {};

TEST_P(Pkcs12Interop, OpensslOpensOurFile) {
  const OpensslReadsOurFile file(GetParam().key, GetParam().password);
  file.expectProfile();
  file.expectKey();
  file.expectCertificates();
  file.expectWrongPasswordRefused();
}

INSTANTIATE_TEST_SUITE_P(KeysAndPasswords, Pkcs12Interop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.key) + "_" + std::to_string(info.index);
                         });

// The friendly name and the CSP name, written by the conversion without a
// CA file, as openssl and Python's cryptography read them back.
TEST(Pkcs12InteropAttributes, OpensslAndPythonReadTheNames) {
  const TempDir dir;
  const std::string p12 = (dir / "named.p12").string();
  const std::string name = "www.example.com Z\xC3\xBCrich";  // Zürich
  const std::string csp = "Microsoft Enhanced RSA and AES Cryptographic Provider";
  convertPEMtoP12(testdata("x509/leaf-rsa2048.pem").string(), testdata("keys/rsa2048.pem").string(),
                  std::nullopt, p12, "pass", ExportOptions{name, csp});

  // openssl prints a BMPString's characters below U+0100 as Latin-1 bytes.
  std::string info;
  ASSERT_EQ(run("openssl pkcs12 -legacy -info -nodes -passin pass:pass -in " + p12, &info), 0)
      << info;
  const std::string printedName = "friendlyName: www.example.com Z\xFCrich\n";
  const size_t first = info.find(printedName);
  ASSERT_NE(first, std::string::npos) << info;
  EXPECT_NE(info.find(printedName, first + 1), std::string::npos) << "on the key bag too\n"
                                                                  << info;
  const size_t cspAt = info.find("Microsoft CSP Name: " + csp + "\n");
  ASSERT_NE(cspAt, std::string::npos) << info;
  EXPECT_EQ(info.find("Microsoft CSP Name", cspAt + 1), std::string::npos) << info;
  // The certificate safe comes first: the CSP name stands between the
  // certificate and the key.
  EXPECT_GT(cspAt, info.find("-----END CERTIFICATE-----")) << info;
  EXPECT_LT(cspAt, info.find("-----BEGIN PRIVATE KEY-----")) << info;

  const std::string script = (dir / "read.py").string();
  writeFile(script, std::string_view(
                        "import sys\n"
                        "from cryptography.hazmat.primitives.serialization import pkcs12\n"
                        "p = pkcs12.load_pkcs12(open(sys.argv[1], 'rb').read(), b'pass')\n"
                        "print(p.cert.friendly_name.hex(), len(p.additional_certs))\n"));
  std::string python;
  ASSERT_EQ(run("python3 " + script + " " + p12, &python), 0) << python;
  EXPECT_EQ(python, toHex(asBytes(name)) + " 0\n");
}

}  // namespace
}  // namespace convert::pkcs12
