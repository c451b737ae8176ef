#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "convert.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "crypto/kdf.h"
#include "keys/encrypted_pkcs8.h"
#include "keys/key_dispatch.h"
#include "keys/legacy_pem_encryption.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "pem/pem.h"
#include "test_support.h"

// Fixtures: tests/testdata/encrypted, made by make-fixtures.sh there from two
// base keys, rsa.pem (PKCS#1) and ec.pem (SEC 1, P-256).
namespace convert::keys {
namespace {

using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::toHex;

constexpr std::string_view kPassword = "pfxpack-test";
constexpr std::string_view kNonAscii = "p\xc3\xa4ssw\xc3\xb6rd";  // "pässwörd" in UTF-8

constexpr char kLegacyWrongPassword[] = "x509: decryption password incorrect";
constexpr char kPkcs8WrongPassword[] = "pkcs8: incorrect password";
constexpr char kNotPkcs5v2[] = "pkcs8: only PKCS #5 v2.0 supported";

std::string fixturePath(const std::string& name) {
  return testing_support::testdata("encrypted/" + name).string();
}

Bytes fixture(const std::string& name) { return testing_support::readFile(fixturePath(name)); }

pem::PemBlock firstBlock(ByteView file) {
  std::optional<pem::PemSearchResult> found = pem::nextPEMBlock(file);
  if (!found) {
    throw std::runtime_error("no PEM block");
  }
  return std::move(found->block);
}

// A comparable rendering of the fields that make the key (the CRT values
// follow from them).
std::string describe(const PrivateKey& key) {
  if (const auto* rsa = std::get_if<RsaPrivateKey>(&key)) {
    std::string text = "rsa n=" + toHex(rsa->n) + " e=" + toHex(rsa->e) + " d=" + toHex(rsa->d);
    for (const SecureBytes& p : rsa->primes) {
      text += " p=" + toHex(p);
    }
    return text;
  }
  const auto& ec = std::get<EcPrivateKey>(key);
  return "ec curve=" + std::string(crypto::curveInfo(ec.curve).name) + " k=" + toHex(ec.scalar) +
         " Q=" + toHex(ec.point);
}

std::string plainKey(const std::string& name) {
  const Bytes file = fixture(name + ".pem");
  const pem::PemBlock block = firstBlock(file);
  return describe(name == "rsa" ? readPKCS1Key(block.bytes) : readECKey(block.bytes));
}

// --- Legacy PEM encryption -------------------------------------------------

pem::PemBlock legacyBlock(const std::string& dekInfo, Bytes body) {
  pem::PemBlock block;
  block.type = "RSA PRIVATE KEY";
  block.headers["Proc-Type"] = "4,ENCRYPTED";
  block.headers["DEK-Info"] = dekInfo;
  block.bytes.assign(body.begin(), body.end());
  return block;
}

std::string decrypted(const pem::PemBlock& block, std::string_view password = kPassword) {
  return toHex(decryptLegacyPEM(block, asBytes(password)));
}

TEST(LegacyDecryption, HeaderFailuresInOrder) {
  const std::string iv16 = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    std::string dekInfo;
    size_t bodySize;
    const char* expected;
  };
  const Case cases[] = {
      {"no comma", "AES-128-CBC", 16, "x509: malformed DEK-Info header"},
      {"empty value", "", 16, "x509: malformed DEK-Info header"},
      {"lower-case name", "aes-128-cbc," + iv16, 16, "x509: unknown encryption mode"},
      {"CFB variant", "AES-128-CFB," + iv16, 16, "x509: unknown encryption mode"},
      {"OFB variant", "DES-EDE3-OFB,0011223344556677", 16, "x509: unknown encryption mode"},
      {"blank before the comma", "AES-128-CBC ," + iv16, 16, "x509: unknown encryption mode"},
      {"unknown name and a bad IV", "RC2-CBC,zz", 16, "x509: unknown encryption mode"},
      {"blank after the comma", "AES-128-CBC, " + iv16, 16,
       "x509: invalid hexadecimal IV: U+0020 ' '"},
      {"second comma", "DES-CBC,00112233,44556677", 16, "x509: invalid hexadecimal IV: U+002C ','"},
      {"letter past f", "AES-128-CBC,0g" + iv16.substr(2), 16,
       "x509: invalid hexadecimal IV: U+0067 'g'"},
      {"bad byte wins over odd length", "AES-128-CBC,001z2", 16,
       "x509: invalid hexadecimal IV: U+007A 'z'"},
      {"tab", "AES-128-CBC,00\t11", 16, "x509: invalid hexadecimal IV: U+0009"},
      {"DEL", "AES-128-CBC,00\x7f", 16, "x509: invalid hexadecimal IV: U+007F"},
      {"no-break space", "AES-128-CBC,\xa0", 16, "x509: invalid hexadecimal IV: U+00A0"},
      {"soft hyphen", "AES-128-CBC,\xad", 16, "x509: invalid hexadecimal IV: U+00AD"},
      {"Latin-1 e acute", "AES-128-CBC,\xe9", 16,
       "x509: invalid hexadecimal IV: U+00E9 '\xc3\xa9'"},
      {"inverted exclamation", "AES-128-CBC,\xa1", 16,
       "x509: invalid hexadecimal IV: U+00A1 '\xc2\xa1'"},
      {"first byte of UTF-8", "AES-128-CBC,\xc3\xa9", 16,
       "x509: invalid hexadecimal IV: U+00C3 '\xc3\x83'"},
      {"odd length", "AES-128-CBC,001", 16, "x509: hexadecimal IV has an odd number of digits"},
      {"8-byte IV with AES", "AES-256-CBC,0011223344556677", 16, "x509: incorrect IV size"},
      {"16-byte IV with DES", "DES-CBC," + iv16, 16, "x509: incorrect IV size"},
      {"ends with the comma", "AES-192-CBC,", 16, "x509: incorrect IV size"},
      {"IV size before body length", "AES-128-CBC,0011223344556677", 15, "x509: incorrect IV size"},
      {"partial AES block", "AES-128-CBC," + iv16, 15,
       "x509: encrypted PEM data is not a multiple of the block size"},
      {"DES block with AES", "AES-128-CBC," + iv16, 8,
       "x509: encrypted PEM data is not a multiple of the block size"},
      {"empty body", "AES-128-CBC," + iv16, 0, "x509: invalid padding"},
      {"empty body with DES", "DES-CBC,0011223344556677", 0, "x509: invalid padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { decrypted(legacyBlock(c.dekInfo, Bytes(c.bodySize))); }, c.expected);
  }

  pem::PemBlock noHeader = legacyBlock("", Bytes(16));
  noHeader.headers.erase("DEK-Info");
  expectFailure([&] { decrypted(noHeader); }, "x509: malformed DEK-Info header");
}

// Encrypts plain (already padded, or not) under the key legacy encryption
// derives from kPassword and the IV.
pem::PemBlock encryptLegacy(const std::string& name, crypto::Cipher cipher, const Bytes& iv,
                            const Bytes& plain) {
  const SecureBytes key = crypto::deriveLegacyKey(asBytes(kPassword), ByteView(iv).first(8),
                                                  crypto::cipherKeySize(cipher));
  return legacyBlock(name + "," + toHex(iv), crypto::cbcEncrypt(cipher, key, iv, plain));
}

TEST(LegacyDecryption, PaddingRules) {
  const Bytes iv16 = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes iv8 = fromHex("f0f1f2f3f4f5f6f7");
  struct Case {
    const char* name;
    const char* cipher;
    crypto::Cipher id;
    const Bytes& iv;
    const char* plain;
    const char* expected;  // "ok:" and the plain bytes, or the failure text
  };
  const Case cases[] = {
      {"one byte of padding", "AES-128-CBC", crypto::Cipher::Aes128Cbc, iv16,
       "303132333435363738393a3b3c3d3e01", "ok:303132333435363738393a3b3c3d3e"},
      {"a whole block of padding", "AES-256-CBC", crypto::Cipher::Aes256Cbc, iv16,
       "aaaa1010101010101010101010101010 10101010101010101010101010101010",
       "ok:aaaa1010101010101010101010101010"},
      {"DES block of padding", "DES-CBC", crypto::Cipher::DesCbc, iv8, "0808080808080808", "ok:"},
      {"three bytes", "DES-EDE3-CBC", crypto::Cipher::DesEde3Cbc, iv8, "6162636465030303",
       "ok:6162636465"},
      {"value 0", "AES-192-CBC", crypto::Cipher::Aes192Cbc, iv16,
       "00000000000000000000000000000000", kLegacyWrongPassword},
      {"above the AES block", "AES-128-CBC", crypto::Cipher::Aes128Cbc, iv16,
       "11111111111111111111111111111111", kLegacyWrongPassword},
      {"above the DES block", "DES-EDE3-CBC", crypto::Cipher::DesEde3Cbc, iv8, "0909090909090909",
       kLegacyWrongPassword},
      {"bytes that differ", "AES-128-CBC", crypto::Cipher::Aes128Cbc, iv16,
       "00000000000000000000000000020303", kLegacyWrongPassword},
      {"differs at the far end", "DES-CBC", crypto::Cipher::DesCbc, iv8, "0708080808080808",
       kLegacyWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pem::PemBlock block = encryptLegacy(c.cipher, c.id, c.iv, fromHex(c.plain));
    const Bytes body(block.bytes.begin(), block.bytes.end());
    const std::string_view expected = c.expected;
    if (expected.starts_with("ok:")) {
      EXPECT_EQ(decrypted(block), expected.substr(3));
    } else {
      expectFailure([&] { decrypted(block); }, expected);
    }
    EXPECT_EQ(Bytes(block.bytes.begin(), block.bytes.end()), body) << "the body is left unchanged";
  }
}

TEST(LegacyDecryption, OpenSslFilesDecryptToThePlainKey) {
  const pem::PemBlock plain = firstBlock(fixture("rsa.pem"));
  for (const char* name : {"rsa-des.pem", "rsa-des3.pem", "rsa-aes128.pem", "rsa-aes192.pem",
                           "rsa-aes256.pem", "rsa-ssh-keygen.pem"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decrypted(firstBlock(fixture(name))), toHex(plain.bytes));
  }
}

TEST(LegacyDecryption, IvDigitsInEitherCase) {
  pem::PemBlock block = firstBlock(fixture("rsa-aes128.pem"));
  const std::string upper = decrypted(block);
  std::string& dekInfo = block.headers["DEK-Info"];
  for (size_t i = dekInfo.find(',') + 1; i < dekInfo.size(); ++i) {
    dekInfo[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dekInfo[i])));
  }
  EXPECT_EQ(decrypted(block), upper);
}

struct KeyFileCase {
  const char* file;
  std::string_view password;
  const char* expected;  // "rsa" or "ec" for the base key, else the failure text
};

// Runs read and checks its outcome against c.expected.
void expectKeyFileCase(const KeyFileCase& c, const std::function<PrivateKey()>& read) {
  const std::string expected = c.expected;
  if (expected == "rsa" || expected == "ec") {
    EXPECT_EQ(describe(read()), plainKey(expected));
  } else {
    expectFailure([&] { read(); }, expected);
  }
}

// The legacy reader given the form key_dispatch finds for block in keyFile.
PrivateKey readLegacy(ByteView keyFile, const pem::PemBlock& block, std::string_view password) {
  return readLegacyEncryptedKey(block, keyBlockForm(keyFile, block).form, asBytes(password));
}

TEST(LegacyEncryptedKey, KeysFromRealTools) {
  const KeyFileCase cases[] = {
      // openssl rsa / openssl ec -traditional, every legacy cipher.
      {"rsa-des.pem", kPassword, "rsa"},
      {"rsa-des3.pem", kPassword, "rsa"},
      {"rsa-aes128.pem", kPassword, "rsa"},
      {"rsa-aes192.pem", kPassword, "rsa"},
      {"rsa-aes256.pem", kPassword, "rsa"},
      {"ec-des3.pem", kPassword, "ec"},
      {"ec-aes256-nonascii.pem", kNonAscii, "ec"},
      // ssh-keygen -m PEM and python-cryptography.
      {"rsa-ssh-keygen.pem", kPassword, "rsa"},
      {"ec-ssh-keygen.pem", kPassword, "ec"},
      {"rsa-python-legacy-nonascii.pem", kNonAscii, "rsa"},
      // The empty password (no tool writes it; craft.py did).
      {"ec-legacy-empty.pem", "", "ec"},
      // Wrong passwords fail the padding test.
      {"rsa-aes256.pem", "pfxpack-tesT", kLegacyWrongPassword},
      {"rsa-des.pem", "", kLegacyWrongPassword},
      {"ec-legacy-empty.pem", kPassword, kLegacyWrongPassword},
      // The same letters in Latin-1 are other bytes.
      {"ec-aes256-nonascii.pem", "p\xe4ssw\xf6rd", kLegacyWrongPassword},
  };
  for (const KeyFileCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + std::string(c.password));
    const Bytes file = fixture(c.file);
    expectKeyFileCase(c, [&] { return readLegacy(file, firstBlock(file), c.password); });
  }
}

TEST(LegacyEncryptedKey, ProcTypeIsNotRead) {
  const Bytes file = fixture("rsa-aes128.pem");
  pem::PemBlock block = firstBlock(file);
  block.headers.erase("Proc-Type");
  EXPECT_EQ(describe(readLegacy(file, block, kPassword)), plainKey("rsa"));
}

// The reader follows the RSA marker anywhere in the key file; the block's
// type line plays no part, and the reader's text is passed on unchanged.
TEST(LegacyEncryptedKey, ReaderChosenByTheWholeFile) {
  const std::string rsaMarker = "-----BEGIN RSA PRIVATE KEY-----";

  const Bytes ecFile = fixture("ec-des3.pem");
  const pem::PemBlock ecBlock = firstBlock(ecFile);
  const SecureBytes ecDer = decryptLegacyPEM(ecBlock, asBytes(kPassword));
  Bytes ecWithMarker = ecFile;
  const std::string comment = "\nsee also " + rsaMarker + "\n";
  ecWithMarker.insert(ecWithMarker.end(), comment.begin(), comment.end());
  const std::string pkcs1Text =
      "asn1: structure error: tags don't match (expected 0x02, found 0x04)";
  expectFailure([&] { readPKCS1Key(ecDer); }, pkcs1Text);
  expectFailure([&] { readLegacy(ecWithMarker, ecBlock, kPassword); }, pkcs1Text);

  // An RSA block in a file without the marker goes to the SEC 1 reader; a
  // marker in lower case does not count.
  const Bytes rsaFile = fixture("rsa-aes128.pem");
  const pem::PemBlock rsaBlock = firstBlock(rsaFile);
  const SecureBytes rsaDer = decryptLegacyPEM(rsaBlock, asBytes(kPassword));
  const std::string sec1Text =
      "x509: failed to parse EC private key: asn1: structure error: tags don't match (expected "
      "0x04, found 0x02)";
  expectFailure([&] { readECKey(rsaDer); }, sec1Text);
  std::string lowered(rsaFile.begin(), rsaFile.end());
  lowered.replace(lowered.find("RSA PRIVATE KEY"), 15, "rsa private key");
  expectFailure([&] { readLegacy(asBytes(lowered), rsaBlock, kPassword); }, sec1Text);

  // DSA and PKCS#8 keys under legacy encryption reach the SEC 1 reader,
  // which finds an INTEGER (DSA's p) or a SEQUENCE (the AlgorithmIdentifier)
  // where its OCTET STRING belongs.
  const struct {
    const char* file;
    const char* text;
  } others[] = {
      {"dsa-des3.pem", sec1Text.c_str()},
      {"pkcs8-legacy.pem",
       "x509: failed to parse EC private key: asn1: structure error: tags don't match (expected "
       "0x04, found 0x30)"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.file);
    const Bytes file = fixture(c.file);
    const pem::PemBlock block = firstBlock(file);
    const SecureBytes der = decryptLegacyPEM(block, asBytes(kPassword));
    expectFailure([&] { readECKey(der); }, c.text);
    expectFailure([&] { readLegacy(file, block, kPassword); }, c.text);
  }
}

// A wrong password whose decryption ends in a valid padding by chance
// (found by find-padding-password.py): the bytes are no key structure, so
// the password is called wrong, not the file damaged.
TEST(LegacyEncryptedKey, WrongPasswordWithAValidPadding) {
  const Bytes file = fixture("rsa-aes128.pem");
  const pem::PemBlock block = firstBlock(file);
  const Bytes passwordFile = fixture("rsa-aes128-wrong-password-valid-padding.txt");
  const std::string wrong(passwordFile.begin(), passwordFile.end());
  ASSERT_NE(wrong, kPassword);
  // The padding test passes: this is the case the reader must catch.
  ASSERT_NO_THROW(decryptLegacyPEM(block, asBytes(wrong)));
  expectFailure([&] { readLegacy(file, block, wrong); }, kLegacyWrongPassword);
  // So in a file without the RSA marker, where the SEC 1 reader is chosen.
  std::string lowered(file.begin(), file.end());
  lowered.replace(lowered.find("RSA PRIVATE KEY"), 15, "rsa private key");
  expectFailure([&] { readLegacy(asBytes(lowered), block, wrong); }, kLegacyWrongPassword);
}

// --- Encrypted PKCS#8 --------------------------------------------------------

PrivateKey readPkcs8(ByteView der, std::string_view password = kPassword) {
  return readEncryptedPKCS8Key(der, asBytes(password));
}

// PEM fixtures through their first block, .der fixtures as they are.
Bytes pkcs8Der(const std::string& name) {
  const Bytes file = fixture(name);
  if (name.ends_with(".der")) {
    return file;
  }
  const pem::PemBlock block = firstBlock(file);
  return Bytes(block.bytes.begin(), block.bytes.end());
}

TEST(EncryptedPkcs8Key, KeysFromRealTools) {
  const KeyFileCase cases[] = {
      // openssl pkcs8 -topk8 -v2 ... -v2prf ...; hmacWithSHA1 is written as
      // an absent prf.
      {"rsa-pkcs8-aes128-sha1.pem", kPassword, "rsa"},
      {"rsa-pkcs8-aes256-sha256.pem", kPassword, "rsa"},
      {"rsa-pkcs8-des3-sha1.pem", kPassword, "rsa"},
      {"ec-pkcs8-aes256-nonascii.pem", kNonAscii, "ec"},
      {"ec-pkcs8-aes128-empty.pem", "", "ec"},
      {"ec-python-pkcs8-nonascii.pem", kNonAscii, "ec"},
      {"rsa-pkcs8-aes256-sha256.pem", "pfxpack-tesT", kPkcs8WrongPassword},
      {"rsa-pkcs8-des3-sha1.pem", "", kPkcs8WrongPassword},
      {"ec-pkcs8-aes128-empty.pem", kPassword, kPkcs8WrongPassword},
      {"ec-python-pkcs8-nonascii.pem", "p\xe4ssw\xf6rd", kPkcs8WrongPassword},
      // Schemes other than PBES2/PBKDF2 with the three ciphers.
      {"ec-pkcs8-pbes1.pem", kPassword, kNotPkcs5v2},
      {"ec-pkcs8-pkcs12pbe.pem", kPassword, kNotPkcs5v2},
      {"ec-pkcs8-scrypt.pem", kPassword, "pkcs8: only PBKDF2 supported"},
      {"ec-pkcs8-aes192.pem", kPassword,
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      // hmacWithMD5, which openssl writes and RFC 8018 does not name.
      {"ec-pkcs8-aes256-md5.pem", kPassword,
       "pkcs8: unsupported PBKDF2 pseudorandom function 1.2.840.113549.2.6"},
      // A certificate's DER read as an encrypted key.
      {"rsa-cert.pem", kPassword, kNotPkcs5v2},
      // Keys of other kinds (openssl genpkey): the right password gives the
      // reason the key cannot be used, as the key in the clear does.
      {"ed25519-pkcs8-aes256.pem", kPassword,
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.3.101.112"},
      {"rsa-pss-pkcs8-aes256.pem", kPassword,
       "x509: PKCS#8 wrapping contained private key with unknown algorithm: 1.2.840.113549.1.1.10"},
      {"brainpool-pkcs8-aes256.pem", kPassword,
       "x509: failed to parse EC private key embedded in PKCS#8: x509: unknown elliptic curve"},
      {"ed25519-pkcs8-aes256.pem", "pfxpack-tesT", kPkcs8WrongPassword},
      {"brainpool-pkcs8-aes256.pem", "", kPkcs8WrongPassword},
  };
  for (const KeyFileCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + std::string(c.password));
    expectKeyFileCase(c, [&] { return readPkcs8(pkcs8Der(c.file), c.password); });
  }
}

// openssl pkcs8 -v2prf with every other pseudorandom function of RFC 8018
// and each cipher: the key of AES-256 takes two blocks of the 28-byte
// SHA-224 and SHA-512/224, one block cut short of the others.
TEST(EncryptedPkcs8Key, EveryPseudorandomFunctionAsNamed) {
  for (const char* prf : {"sha224", "sha384", "sha512", "sha512-224", "sha512-256"}) {
    for (const char* cipher : {"aes128", "aes256", "des3"}) {
      const std::string file = std::string("ec-pkcs8-") + cipher + "-" + prf + ".pem";
      SCOPED_TRACE(file);
      const Bytes der = pkcs8Der(file);
      EXPECT_EQ(describe(readPkcs8(der)), plainKey("ec"));
      expectFailure([&] { readPkcs8(der, "pfxpack-tesT"); }, kPkcs8WrongPassword);
    }
  }
}

// craft.py: the EC key under PBES2/PBKDF2/AES-128-CBC with kPassword, each
// file bending one reading rule.
TEST(EncryptedPkcs8Key, CraftedReadingRules) {
  const KeyFileCase cases[] = {
      // keyLength 16, then no prf (HMAC-SHA-1), then hmacWithSHA256.
      {"pbes2-keylength.der", kPassword, "ec"},
      {"pbes2-keylength-sha256-prf.der", kPassword, "ec"},
      // hmacWithSHA1 written out, and hmacWithSHA512.
      {"pbes2-sha1-prf.der", kPassword, "ec"},
      {"pbes2-sha512-prf.der", kPassword, "ec"},
      // hmacWithSHA3-256 (NIST's arc), outside RFC 8018's list.
      {"pbes2-sha3-256-prf.der", kPassword,
       "pkcs8: unsupported PBKDF2 pseudorandom function 2.16.840.1.101.3.4.2.14"},
      // Counts of 1 or less compute U1 alone.
      {"pbes2-count1.der", kPassword, "ec"},
      {"pbes2-count0.der", kPassword, "ec"},
      {"pbes2-count-negative.der", kPassword, "ec"},
      {"pbes2-empty-salt.der", kPassword, "ec"},
      // An extra element in every SEQUENCE and bytes after the outer one;
      // the prf's parameters are an INTEGER, which is not examined.
      {"pbes2-trailing.der", kPassword, "ec"},
  };
  for (const KeyFileCase& c : cases) {
    SCOPED_TRACE(c.file);
    expectKeyFileCase(c, [&] { return readPkcs8(pkcs8Der(c.file), c.password); });
  }
}

// DER builders for the structural cases: contents in hex, length computed.
std::string tlv(const char* tag, const std::string& contentsHex) {
  const Bytes contents = fromHex(contentsHex);
  char length[24];
  if (contents.size() < 0x80) {
    std::snprintf(length, sizeof length, "%02zx", contents.size());
  } else {
    std::snprintf(length, sizeof length, "81%02zx", contents.size());
  }
  return std::string(tag) + length + toHex(contents);
}
std::string seq(const std::string& contents) { return tlv("30", contents); }

const std::string kPbes2 = "06092a864886f70d01050d";
const std::string kPbkdf2 = "06092a864886f70d01050c";
const std::string kScrypt = "06092b06010401da47040b";
const std::string kPkcs12Pbe3Des = "060a2a864886f70d010c0103";
const std::string kHmacSha256 = "06082a864886f70d0209";
const std::string kHmacMd5 = "06082a864886f70d0206";
const std::string kAes128 = "0609608648016503040102";
const std::string kAes192 = "0609608648016503040116";
const std::string kAes256 = "060960864801650304012a";
const std::string kDesEde3 = "06082a864886f70d0307";
const std::string kDesCbc = "06052b0e030207";
const std::string kRc2Cbc = "06082a864886f70d0302";
const std::string kSalt = "0408a0a1a2a3a4a5a6a7";
const std::string kCount2048 = "02020800";
const std::string kIv16 = "0410000102030405060708090a0b0c0d0e0f";
const std::string kIv8 = "04080001020304050607";

std::string pbkdf2(const std::string& params) { return seq(kPbkdf2 + seq(params)); }
std::string info(const std::string& encryptionAlgorithm, const std::string& params,
                 const std::string& data = tlv("04", std::string(32, '0'))) {
  return seq(seq(encryptionAlgorithm + params) + data);
}
std::string pbes2(const std::string& kdf, const std::string& scheme,
                  const std::string& data = tlv("04", std::string(32, '0'))) {
  return info(kPbes2, seq(kdf + scheme), data);
}

TEST(EncryptedPkcs8Key, StructureAndSchemeFailuresInOrder) {
  const std::string kdf = pbkdf2(kSalt + kCount2048);
  const std::string aes128 = seq(kAes128 + kIv16);
  struct Case {
    const char* name;
    std::string hex;
    const char* expected;
  };
  const Case cases[] = {
      // Not the structure: "pkcs8: only PKCS #5 v2.0 supported".
      {"empty input", "", kNotPkcs5v2},
      {"prf without parameters", pbes2(pbkdf2(kSalt + kCount2048 + seq(kHmacSha256)), aes128),
       kNotPkcs5v2},
      {"otherSource salt", pbes2(pbkdf2(seq(kPbkdf2 + "0500") + kCount2048), aes128), kNotPkcs5v2},
      {"no iterationCount", pbes2(pbkdf2(kSalt), aes128), kNotPkcs5v2},
      {"nine-byte iterationCount", pbes2(pbkdf2(kSalt + "0209010000000000000000"), aes128),
       kNotPkcs5v2},
      {"non-minimal iterationCount", pbes2(pbkdf2(kSalt + "0203000800"), aes128), kNotPkcs5v2},
      {"non-minimal length", "3081" + pbes2(kdf, aes128).substr(2), kNotPkcs5v2},
      {"indefinite length", "3080" + pbes2(kdf, aes128).substr(4) + "0000", kNotPkcs5v2},
      {"truncated", pbes2(kdf, aes128).substr(0, 40), kNotPkcs5v2},
      {"IV as RC2 parameters", pbes2(kdf, seq(kRc2Cbc + seq("02013a" + kIv8))), kNotPkcs5v2},
      {"no encryptionScheme", info(kPbes2, seq(kdf)), kNotPkcs5v2},
      {"no encryptedData", seq(seq(kPbes2 + seq(kdf + aes128))), kNotPkcs5v2},
      {"encryptedData as a BIT STRING", pbes2(kdf, aes128, "03020000"), kNotPkcs5v2},
      {"PBES1 shape", info("06092a864886f70d010503", seq(kSalt + kCount2048)), kNotPkcs5v2},
      {"PKCS#12 PBE shape", info(kPkcs12Pbe3Des, seq(kSalt + kCount2048)), kNotPkcs5v2},
      // The right shape with other identifiers.
      {"PBES2 shape, PKCS#12 identifier", info(kPkcs12Pbe3Des, seq(kdf + aes128)),
       "pkcs8: only PBES2 supported"},
      {"scrypt", pbes2(seq(kScrypt + seq(kSalt + "0202400002010802010104")), aes128),
       "pkcs8: only PBKDF2 supported"},
      {"AES-192", pbes2(kdf, seq(kAes192 + kIv16)),
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      {"single DES", pbes2(kdf, seq(kDesCbc + kIv8)),
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      {"RC2 with an OCTET STRING", pbes2(kdf, seq(kRc2Cbc + kIv8)),
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      // The prf is checked before the cipher, keyLength after it.
      {"unknown prf before the cipher",
       pbes2(pbkdf2(kSalt + kCount2048 + seq(kHmacMd5 + "0500")), seq(kAes192 + kIv16)),
       "pkcs8: unsupported PBKDF2 pseudorandom function 1.2.840.113549.2.6"},
      {"unknown prf after keyLength",
       pbes2(pbkdf2(kSalt + kCount2048 + "020110" + seq(kHmacMd5 + "0500")), aes128),
       "pkcs8: unsupported PBKDF2 pseudorandom function 1.2.840.113549.2.6"},
      {"keyLength after the cipher",
       pbes2(pbkdf2(kSalt + kCount2048 + "020120"), seq(kAes192 + kIv16)),
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      {"keyLength of AES-256 with AES-128", pbes2(pbkdf2(kSalt + kCount2048 + "020120"), aes128),
       "pkcs8: PBKDF2 key length 32 does not match the cipher's 16"},
      {"keyLength 0 with DES-EDE3",
       pbes2(pbkdf2(kSalt + kCount2048 + "020100"), seq(kDesEde3 + kIv8)),
       "pkcs8: PBKDF2 key length 0 does not match the cipher's 24"},
      {"negative keyLength", pbes2(pbkdf2(kSalt + kCount2048 + "0201f0"), aes128),
       "pkcs8: PBKDF2 key length -16 does not match the cipher's 16"},
      {"keyLength before the iteration bound",
       pbes2(pbkdf2(kSalt + "020400989681" + "020118"), aes128),
       "pkcs8: PBKDF2 key length 24 does not match the cipher's 16"},
      {"nine-byte keyLength", pbes2(pbkdf2(kSalt + kCount2048 + "0209010000000000000010"), aes128),
       kNotPkcs5v2},
      {"cipher before the iteration bound",
       pbes2(pbkdf2(kSalt + "02087fffffffffffffff"), seq(kAes192 + kIv16)),
       "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported"},
      // The iteration bound comes before any derivation.
      {"count one above the bound", pbes2(pbkdf2(kSalt + "020400989681"), aes128),
       "pkcs8: iteration count 10000001 exceeds the supported maximum of 10000000"},
      {"largest count", pbes2(pbkdf2(kSalt + "02087fffffffffffffff"), seq(kDesEde3 + kIv16)),
       "pkcs8: iteration count 9223372036854775807 exceeds the supported maximum of 10000000"},
      // IV and block lengths, IV first.
      {"8-byte IV with AES", pbes2(kdf, seq(kAes256 + kIv8)),
       "pkcs8: IV length does not match the cipher's block size"},
      {"16-byte IV with DES-EDE3", pbes2(kdf, seq(kDesEde3 + kIv16), tlv("04", "00")),
       "pkcs8: IV length does not match the cipher's block size"},
      {"partial block", pbes2(kdf, aes128, tlv("04", std::string(30, '0'))),
       "pkcs8: encrypted data is not a multiple of the block size"},
      {"DES block with AES", pbes2(kdf, aes128, tlv("04", std::string(16, '0'))),
       "pkcs8: encrypted data is not a multiple of the block size"},
      // Decrypted data that does not read as a key.
      {"empty encryptedData", pbes2(kdf, aes128, "0400"), kPkcs8WrongPassword},
      {"zero block", pbes2(kdf, seq(kDesEde3 + kIv8), tlv("04", std::string(16, '0'))),
       kPkcs8WrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { readPkcs8(fromHex(c.hex)); }, c.expected);
  }
}

// --- Through the whole export ----------------------------------------------

// openssl reading the exported key back is checked once per key kind in
// pkcs12/pkcs12_interop_test.cpp and in the interop matrix; here only what
// an encrypted key changes in the export.

// A key that does not decrypt ends the export before the output path is
// touched: an existing file keeps its bytes, a missing one is not created.
TEST(EncryptedKeyExport, FailureLeavesTheOutputAlone) {
  const testing_support::TempDir dir;
  const std::string ca = (dir / "ca.pem").string();
  const std::string existing = (dir / "existing.p12").string();
  const std::string missing = (dir / "missing.p12").string();
  testing_support::writeFile(ca, std::string_view());
  testing_support::writeFile(existing, std::string_view("earlier output"));
  const auto exportWith = [&](const char* cert, const char* key, const std::string& p12) {
    return [=] { convertPEMtoP12(fixturePath(cert), fixturePath(key), ca, p12, "pfxpack-tesT"); };
  };
  expectFailure(exportWith("rsa-cert.pem", "rsa-aes256.pem", existing), kLegacyWrongPassword);
  expectFailure(exportWith("ec-cert.pem", "ec-pkcs8-aes128-empty.pem", existing),
                kPkcs8WrongPassword);
  expectFailure(exportWith("ec-cert.pem", "ec-pkcs8-aes128-empty.pem", missing),
                kPkcs8WrongPassword);
  const Bytes kept = testing_support::readFile(existing);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier output");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace convert::keys
