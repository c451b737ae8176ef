// CBC ciphers through OpenSSL, in a library context of our own that holds
// the default and the legacy provider.
#include "crypto/cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>

#include "conversion_error.h"
#include "crypto/openssl_call.h"

namespace convert::crypto {
namespace {

constexpr char kProvidersMissing[] =
    "crypto: the OpenSSL legacy provider (RC2, DES) could not be loaded";
constexpr char kBadCipherArguments[] = "crypto: bad cipher arguments";

// DES and RC2 live in the legacy provider. A library context of our own
// holds it together with the default provider, loaded once on first use, so
// the process-wide configuration is left alone. Where either cannot be
// loaded (a trimmed installation, a build without the legacy module) no
// export can succeed, and every use says so in the same words.
struct CipherLibrary {
  OSSL_LIB_CTX* context = nullptr;
  bool loaded = false;
};

CipherLibrary loadCipherLibrary() {
  CipherLibrary library;
  library.context = OSSL_LIB_CTX_new();
  library.loaded = library.context != nullptr &&
                   OSSL_PROVIDER_load(library.context, "default") != nullptr &&
                   OSSL_PROVIDER_load(library.context, "legacy") != nullptr;
  // A failed load leaves its reasons behind; they belong to no later call.
  ERR_clear_error();
  return library;
}

OSSL_LIB_CTX* cipherContext() {
  static const CipherLibrary library = loadCipherLibrary();
  if (!library.loaded) {
    throw ConversionError(kProvidersMissing);
  }
  return library.context;
}

const char* cipherName(Cipher cipher) {
  switch (cipher) {
    case Cipher::DesCbc:
      return "DES-CBC";
    case Cipher::DesEde3Cbc:
      return "DES-EDE3-CBC";
    case Cipher::Aes128Cbc:
      return "AES-128-CBC";
    case Cipher::Aes192Cbc:
      return "AES-192-CBC";
    case Cipher::Aes256Cbc:
      return "AES-256-CBC";
    case Cipher::Rc2_40Cbc:
      return "RC2-40-CBC";
  }
  return "";
}

// Checked before any buffer of the data's size is made.
void checkCbcArguments(Cipher cipher, ByteView key, ByteView iv, size_t dataSize) {
  if (key.size() != cipherKeySize(cipher) || iv.size() != cipherBlockSize(cipher) ||
      dataSize % cipherBlockSize(cipher) != 0 || dataSize > INT_MAX) {
    throw ConversionError(kBadCipherArguments);
  }
}

// CBC without padding from in to out, which are the same size and either
// the same bytes (in place) or apart.
void runCbc(Cipher cipher, ByteView key, ByteView iv, ByteView in, std::span<uint8_t> out,
            bool encrypt) {
  checkCbcArguments(cipher, key, iv, in.size());
  if (out.size() != in.size()) {
    throw ConversionError(kBadCipherArguments);
  }
  OSSL_LIB_CTX* const library = cipherContext();
  ERR_clear_error();
  CipherPtr evp(EVP_CIPHER_fetch(library, cipherName(cipher), nullptr));
  if (!evp) {
    fail("fetching a cipher");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    fail("EVP_CIPHER_CTX_new");
  }
  check(EVP_CipherInit_ex2(ctx.get(), evp.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr),
        "EVP_CipherInit_ex2");
  check(EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())),
        "EVP_CIPHER_CTX_set_key_length");
  check(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), "EVP_CIPHER_CTX_set_padding");
  check(EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0, nullptr),
        "EVP_CipherInit_ex2");
  int len = 0;
  check(EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())),
        "EVP_CipherUpdate");
  // Without padding, whole blocks in give as many bytes out and none later.
  uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int tailLen = 0;
  check(EVP_CipherFinal_ex(ctx.get(), tail, &tailLen), "EVP_CipherFinal_ex");
  if (static_cast<size_t>(len) != in.size() || tailLen != 0) {
    fail("EVP_CipherUpdate");
  }
}

}  // namespace

size_t cipherKeySize(Cipher cipher) {
  switch (cipher) {
    case Cipher::DesCbc:
      return 8;
    case Cipher::DesEde3Cbc:
      return 24;
    case Cipher::Aes128Cbc:
      return 16;
    case Cipher::Aes192Cbc:
      return 24;
    case Cipher::Aes256Cbc:
      return 32;
    case Cipher::Rc2_40Cbc:
      return 5;
  }
  return 0;
}

size_t cipherBlockSize(Cipher cipher) {
  switch (cipher) {
    case Cipher::Aes128Cbc:
    case Cipher::Aes192Cbc:
    case Cipher::Aes256Cbc:
      return 16;
    case Cipher::DesCbc:
    case Cipher::DesEde3Cbc:
    case Cipher::Rc2_40Cbc:
      return 8;
  }
  return 0;
}

SecureBytes cbcDecrypt(Cipher cipher, ByteView key, ByteView iv, ByteView data) {
  checkCbcArguments(cipher, key, iv, data.size());
  SecureBytes out(data.size());
  runCbc(cipher, key, iv, data, out, false);
  return out;
}

Bytes cbcEncrypt(Cipher cipher, ByteView key, ByteView iv, ByteView data) {
  checkCbcArguments(cipher, key, iv, data.size());
  Bytes out(data.size());
  runCbc(cipher, key, iv, data, out, true);
  return out;
}

void cbcEncryptInPlace(Cipher cipher, ByteView key, ByteView iv, std::span<uint8_t> data) {
  runCbc(cipher, key, iv, data, data, true);
}

void requireCipherProviders() { cipherContext(); }

}  // namespace convert::crypto
