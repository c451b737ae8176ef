// Legacy PEM encryption: the "DEK-Info" header of RFC 1421 with the CBC
// encryption, padding and MD5 key derivation of RFC 1423, widened to triple
// DES and AES as OpenSSL writes them.
#include "keys/legacy_pem_encryption.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_error.h"
#include "crypto/cipher.h"
#include "crypto/kdf.h"
#include "der/reader.h"
#include "keys/cbc_padding.h"
#include "keys/pkcs1.h"
#include "keys/sec1.h"
#include "utf8.h"

namespace convert::keys {
namespace {

constexpr char kMalformedDekInfo[] = "x509: malformed DEK-Info header";
constexpr char kUnknownMode[] = "x509: unknown encryption mode";
constexpr char kInvalidHexPrefix[] = "x509: invalid hexadecimal IV: ";
constexpr char kOddHexLength[] = "x509: hexadecimal IV has an odd number of digits";
constexpr char kIncorrectIvSize[] = "x509: incorrect IV size";
constexpr char kNotWholeBlocks[] = "x509: encrypted PEM data is not a multiple of the block size";
constexpr char kInvalidPadding[] = "x509: invalid padding";
constexpr char kIncorrectPassword[] = "x509: decryption password incorrect";

// RFC 1423 1.1: the salt is the first 8 bytes of the IV.
constexpr size_t kSaltSize = 8;

struct LegacyCipher {
  std::string_view name;
  crypto::Cipher cipher;
};

// Matched exactly, letter case included.
constexpr std::array<LegacyCipher, 5> kLegacyCiphers = {{
    {"DES-CBC", crypto::Cipher::DesCbc},
    {"DES-EDE3-CBC", crypto::Cipher::DesEde3Cbc},
    {"AES-128-CBC", crypto::Cipher::Aes128Cbc},
    {"AES-192-CBC", crypto::Cipher::Aes192Cbc},
    {"AES-256-CBC", crypto::Cipher::Aes256Cbc},
}};

std::optional<crypto::Cipher> legacyCipher(std::string_view name) {
  for (const LegacyCipher& c : kLegacyCiphers) {
    if (c.name == name) {
      return c.cipher;
    }
  }
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Latin-1 printable: the graphic ASCII range, and 0xA1-0xFF without the soft
// hyphen.
bool isPrintableByte(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b != 0xAD); }

// "U+00E9 'é'": the byte as a code point and, when printable, as the
// character itself (UTF-8, like every operator-facing text).
std::string describeByte(uint8_t b) {
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(b));
  std::string text = code;
  if (isPrintableByte(b)) {
    text += " '";
    encodeUtf8(b, std::back_inserter(text));
    text += "'";
  }
  return text;
}

Bytes decodeHexIv(std::string_view hex) {
  const auto bad = std::find_if(hex.begin(), hex.end(), [](char c) { return hexValue(c) < 0; });
  if (bad != hex.end()) {
    throw ConversionError(kInvalidHexPrefix + describeByte(static_cast<uint8_t>(*bad)));
  }
  if (hex.size() % 2 != 0) {
    throw ConversionError(kOddHexLength);
  }
  Bytes iv;
  iv.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    iv.push_back(static_cast<uint8_t>(hexValue(hex[i]) << 4 | hexValue(hex[i + 1])));
  }
  return iv;
}

size_t paddingLength(const SecureBytes& plain, size_t blockSize) {
  if (plain.empty()) {
    throw ConversionError(kInvalidPadding);
  }
  const std::optional<size_t> n = cbcPaddingLength(plain, blockSize);
  if (!n) {
    throw ConversionError(kIncorrectPassword);
  }
  return *n;
}

// RSAPrivateKey, ECPrivateKey and every other key structure that a
// DEK-Info block holds begin as SEQUENCE { version INTEGER, ... }. Bytes
// that do not are what a wrong password gives where the padding checks out
// by chance (about one time in 250 for a 16-byte block).
bool beginsAsKeyStructure(ByteView der) {
  const std::optional<der::Element> key = der::Reader(der).peek();
  return key && key->tag == der::kSequence && der::Reader(key->contents).peekTag(der::kInteger);
}

}  // namespace

SecureBytes decryptLegacyPEM(const pem::PemBlock& block, ByteView passwordBytes) {
  const auto header = block.headers.find(std::string(pem::kDekInfoHeader));
  const std::string_view value =
      header == block.headers.end() ? std::string_view() : std::string_view(header->second);

  // DEK-Info: <cipher name>,<IV in hex>; only the first comma separates.
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    throw ConversionError(kMalformedDekInfo);
  }
  const std::optional<crypto::Cipher> cipher = legacyCipher(value.substr(0, comma));
  if (!cipher) {
    throw ConversionError(kUnknownMode);
  }
  const Bytes iv = decodeHexIv(value.substr(comma + 1));
  const size_t blockSize = crypto::cipherBlockSize(*cipher);
  if (iv.size() != blockSize) {
    throw ConversionError(kIncorrectIvSize);
  }
  const SecureBytes key = crypto::deriveLegacyKey(passwordBytes, ByteView(iv).first(kSaltSize),
                                                  crypto::cipherKeySize(*cipher));
  if (block.bytes.size() % blockSize != 0) {
    throw ConversionError(kNotWholeBlocks);
  }
  SecureBytes plain = crypto::cbcDecrypt(*cipher, key, iv, block.bytes);
  plain.resize(plain.size() - paddingLength(plain, blockSize));
  return plain;
}

PrivateKey readLegacyEncryptedKey(const pem::PemBlock& block, KeyForm form,
                                  ByteView passwordBytes) {
  const SecureBytes der = decryptLegacyPEM(block, passwordBytes);
  if (!beginsAsKeyStructure(der)) {
    throw ConversionError(kIncorrectPassword);
  }
  if (form == KeyForm::Pkcs1) {
    return readPKCS1Key(der);
  }
  return readECKey(der);
}

}  // namespace convert::keys
