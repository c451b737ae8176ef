// Encrypted PKCS#8: EncryptedPrivateKeyInfo (RFC 5958 section 3) under PBES2
// with PBKDF2 (RFC 8018 sections 6.2 and 5.2).
#include "keys/encrypted_pkcs8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "conversion_error.h"
#include "crypto/cipher.h"
#include "crypto/kdf.h"
#include "der/reader.h"
#include "der/tags.h"
#include "keys/cbc_padding.h"
#include "keys/pkcs8.h"

namespace convert::keys {
namespace {

constexpr char kOnlyPkcs5v2[] = "pkcs8: only PKCS #5 v2.0 supported";
constexpr char kOnlyPbes2[] = "pkcs8: only PBES2 supported";
constexpr char kOnlyPbkdf2[] = "pkcs8: only PBKDF2 supported";
constexpr char kUnsupportedCipher[] =
    "pkcs8: only AES-256-CBC, AES-128-CBC and DES-EDE3-CBC are supported";
constexpr char kIvLength[] = "pkcs8: IV length does not match the cipher's block size";
constexpr char kNotWholeBlocks[] = "pkcs8: encrypted data is not a multiple of the block size";
constexpr char kIncorrectPassword[] = "pkcs8: incorrect password";

// A crafted count near 2^63 would block the conversion for ever; real tools
// write a few thousand to a few hundred thousand.
constexpr int64_t kMaxIterations = 10'000'000;

// OBJECT IDENTIFIER contents.
constexpr std::array<uint8_t, 9> kIdPbes2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
constexpr std::array<uint8_t, 9> kIdPbkdf2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
constexpr std::array<uint8_t, 9> kAes128Cbc = {0x60, 0x86, 0x48, 0x01, 0x65,
                                               0x03, 0x04, 0x01, 0x02};
constexpr std::array<uint8_t, 9> kAes256Cbc = {0x60, 0x86, 0x48, 0x01, 0x65,
                                               0x03, 0x04, 0x01, 0x2A};
constexpr std::array<uint8_t, 8> kDesEde3Cbc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};

// The pseudorandom functions of PBKDF2 (RFC 8018 B.1): rsadsi digestAlgorithm
// arcs 1.2.840.113549.2.n. Each is used as named.
struct Prf {
  std::array<uint8_t, 8> oid;
  crypto::Digest digest;
};
constexpr uint8_t kRsadsiDigestArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
constexpr Prf hmacWith(uint8_t arc, crypto::Digest digest) {
  Prf p{{}, digest};
  std::copy(std::begin(kRsadsiDigestArc), std::end(kRsadsiDigestArc), p.oid.begin());
  p.oid.back() = arc;
  return p;
}
constexpr std::array<Prf, 7> kPrfs = {{
    hmacWith(7, crypto::Digest::Sha1),         // hmacWithSHA1, the default
    hmacWith(8, crypto::Digest::Sha224),       // hmacWithSHA224
    hmacWith(9, crypto::Digest::Sha256),       // hmacWithSHA256
    hmacWith(10, crypto::Digest::Sha384),      // hmacWithSHA384
    hmacWith(11, crypto::Digest::Sha512),      // hmacWithSHA512
    hmacWith(12, crypto::Digest::Sha512_224),  // hmacWithSHA512-224
    hmacWith(13, crypto::Digest::Sha512_256),  // hmacWithSHA512-256
}};

struct Pkcs8Cipher {
  ByteView oid;
  crypto::Cipher cipher;
};

// Compared in this order.
const std::array<Pkcs8Cipher, 3> kPkcs8Ciphers = {{
    {kAes128Cbc, crypto::Cipher::Aes128Cbc},
    {kAes256Cbc, crypto::Cipher::Aes256Cbc},
    {kDesEde3Cbc, crypto::Cipher::DesEde3Cbc},
}};

// The fields of an EncryptedPrivateKeyInfo under PBES2; every view aliases
// the input.
struct EncryptedKeyInfo {
  ByteView encryptionAlgorithm;
  ByteView kdfAlgorithm;
  ByteView salt;
  int64_t iterationCount = 0;
  std::optional<int64_t> keyLength;
  std::optional<ByteView> prfAlgorithm;
  ByteView cipherAlgorithm;
  ByteView iv;
  ByteView encryptedData;
};

// PBKDF2-params ::= SEQUENCE {
//   salt CHOICE { specified OCTET STRING, otherSource AlgorithmIdentifier },
//   iterationCount INTEGER (1..MAX),
//   keyLength INTEGER (1..MAX) OPTIONAL,
//   prf AlgorithmIdentifier DEFAULT algid-hmacWithSHA1 }
// Only the specified salt is read. An element of another kind where
// keyLength or prf may stand ends the reading, as an element after the
// last one does.
void readPbkdf2Params(der::Reader params, EncryptedKeyInfo& info) {
  info.salt = params.readOctetString();
  info.iterationCount = params.readInt64();
  if (params.peekTag(der::kInteger)) {
    info.keyLength = params.readInt64();
  }
  if (params.peekTag(der::kSequence)) {
    der::Reader prf = params.readSequence();
    info.prfAlgorithm = prf.readOid();
    // parameters: required, any tag, not examined.
    prf.readElement();
  }
}

// EncryptedPrivateKeyInfo ::= SEQUENCE {
//   encryptionAlgorithm AlgorithmIdentifier {{ PBES2 }},
//   encryptedData OCTET STRING }
// PBES2-params ::= SEQUENCE {
//   keyDerivationFunc AlgorithmIdentifier {{ PBKDF2 }},
//   encryptionScheme AlgorithmIdentifier {{ cipher with an OCTET STRING IV }} }
// Elements after the last one read in any SEQUENCE, and bytes after the
// outer one, are ignored.
EncryptedKeyInfo readEncryptedKeyInfo(ByteView der) {
  EncryptedKeyInfo info;
  der::Reader outer = der::Reader(der).readSequence();
  der::Reader algorithm = outer.readSequence();
  info.encryptionAlgorithm = algorithm.readOid();
  der::Reader pbes2 = algorithm.readSequence();
  der::Reader kdf = pbes2.readSequence();
  info.kdfAlgorithm = kdf.readOid();
  readPbkdf2Params(kdf.readSequence(), info);
  der::Reader scheme = pbes2.readSequence();
  info.cipherAlgorithm = scheme.readOid();
  info.iv = scheme.readOctetString();
  info.encryptedData = outer.readOctetString();
  return info;
}

// RFC 8018 A.2: an absent prf is hmacWithSHA1. An identifier outside the
// table is refused by name: deriving with another function would only end
// in a wrong-password text for the right password.
crypto::Digest selectPrf(const std::optional<ByteView>& prfAlgorithm) {
  if (!prfAlgorithm) {
    return crypto::Digest::Sha1;
  }
  for (const Prf& p : kPrfs) {
    if (std::ranges::equal(*prfAlgorithm, p.oid)) {
      return p.digest;
    }
  }
  throw ConversionError("pkcs8: unsupported PBKDF2 pseudorandom function " +
                        der::oidToString(*prfAlgorithm));
}

std::optional<crypto::Cipher> pkcs8Cipher(ByteView oid) {
  for (const Pkcs8Cipher& c : kPkcs8Ciphers) {
    if (std::ranges::equal(c.oid, oid)) {
      return c.cipher;
    }
  }
  return std::nullopt;
}

}  // namespace

PrivateKey readEncryptedPKCS8Key(ByteView der, ByteView passwordBytes) {
  EncryptedKeyInfo info;
  try {
    info = readEncryptedKeyInfo(der);
  } catch (const ConversionError&) {
    throw ConversionError(kOnlyPkcs5v2);
  }
  if (!std::ranges::equal(info.encryptionAlgorithm, kIdPbes2)) {
    throw ConversionError(kOnlyPbes2);
  }
  if (!std::ranges::equal(info.kdfAlgorithm, kIdPbkdf2)) {
    throw ConversionError(kOnlyPbkdf2);
  }
  const crypto::Digest prf = selectPrf(info.prfAlgorithm);
  const std::optional<crypto::Cipher> cipher = pkcs8Cipher(info.cipherAlgorithm);
  if (!cipher) {
    throw ConversionError(kUnsupportedCipher);
  }
  const size_t keySize = crypto::cipherKeySize(*cipher);
  // RFC 8018 A.2: keyLength, where given, is the derived key's length, and
  // the cipher fixes it.
  if (info.keyLength && *info.keyLength != static_cast<int64_t>(keySize)) {
    throw ConversionError("pkcs8: PBKDF2 key length " + std::to_string(*info.keyLength) +
                          " does not match the cipher's " + std::to_string(keySize));
  }
  if (info.iterationCount > kMaxIterations) {
    throw ConversionError("pkcs8: iteration count " + std::to_string(info.iterationCount) +
                          " exceeds the supported maximum of " + std::to_string(kMaxIterations));
  }
  // Counts of 1 or less compute U1 alone (crypto::pbkdf2).
  const SecureBytes key =
      crypto::pbkdf2(prf, passwordBytes, info.salt, info.iterationCount, keySize);
  const size_t blockSize = crypto::cipherBlockSize(*cipher);
  if (info.iv.size() != blockSize) {
    throw ConversionError(kIvLength);
  }
  if (info.encryptedData.size() % blockSize != 0) {
    throw ConversionError(kNotWholeBlocks);
  }
  // The padding stays on: readPKCS8Key ignores bytes after the structure.
  const SecureBytes plain = crypto::cbcDecrypt(*cipher, key, info.iv, info.encryptedData);
  try {
    return readPKCS8Key(plain);
  } catch (const ConversionError&) {
    // One PrivateKeyInfo and its padding are what the right password
    // gives, and then the reader's text says why the key cannot be used
    // (a key of another kind, a curve outside the four). A wrong password
    // or damaged data gives anything else.
    const std::optional<size_t> padding = cbcPaddingLength(plain, blockSize);
    if (padding && isPrivateKeyInfo(ByteView(plain).first(plain.size() - *padding))) {
      throw;
    }
    throw ConversionError(kIncorrectPassword);
  }
}

}  // namespace convert::keys
