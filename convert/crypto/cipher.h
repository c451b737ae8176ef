// Block ciphers in CBC mode, without padding, through OpenSSL: data must be
// a whole number of blocks, key and iv of the cipher's sizes, else
// "crypto: bad cipher arguments". DES and RC2 come from OpenSSL's legacy
// provider, loaded on first use. Every function throws ConversionError when
// OpenSSL itself fails; none of them fails on well-formed arguments.
#pragma once

#include <cstddef>
#include <span>

#include "bytes.h"

namespace convert::crypto {

enum class Cipher {
  DesCbc,
  DesEde3Cbc,  // three-key EDE: K1 || K2 || K3, parity ignored
  Aes128Cbc,
  Aes192Cbc,
  Aes256Cbc,
  Rc2_40Cbc,   // RFC 2268, 5-byte key, effective key length 40 bits
};

size_t cipherKeySize(Cipher cipher);
size_t cipherBlockSize(Cipher cipher);

SecureBytes cbcDecrypt(Cipher cipher, ByteView key, ByteView iv, ByteView data);
Bytes cbcEncrypt(Cipher cipher, ByteView key, ByteView iv, ByteView data);
// Encrypts data where it stands.
void cbcEncryptInPlace(Cipher cipher, ByteView key, ByteView iv, std::span<uint8_t> data);

// Throws "crypto: the OpenSSL legacy provider (RC2, DES) could not be
// loaded" when OpenSSL's default or legacy provider is missing: without them
// no export can succeed. The providers are loaded once per process.
void requireCipherProviders();

}  // namespace convert::crypto
