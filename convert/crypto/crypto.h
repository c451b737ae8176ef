// Thin wrappers over OpenSSL libcrypto: digests, HMAC, OpenSSL's PBKDF2,
// CBC ciphers, big numbers and the arithmetic of the named curves. crypto/
// is the only part of the library that includes OpenSSL headers. Every
// function throws ConversionError when OpenSSL itself fails; none of them
// fails on well-formed arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "bytes.h"
#include "crypto/curve.h"
#include "crypto/digest.h"

namespace convert::crypto {

// The digest of the concatenation of parts.
SecureBytes hash(Digest digest, std::initializer_list<ByteView> parts);
SecureBytes sha1(ByteView data);

// HMAC (RFC 2104).
SecureBytes hmac(Digest digest, ByteView key, ByteView data);

// PBKDF2 (RFC 8018, 5.2) through PKCS5_PBKDF2_HMAC: the route kdf.h's
// pbkdf2 takes where the raw compressions do not serve prf. A count of 1 or
// less computes only U1 of each block; a count, password, salt or outLen
// beyond INT_MAX throws "crypto: PBKDF2 arguments out of range".
SecureBytes pbkdf2ThroughEvp(Digest prf, ByteView password, ByteView salt, int64_t iterations,
                             size_t outLen);

// Block ciphers in CBC mode, without padding: data must be a whole number of
// blocks, key and iv of the cipher's sizes. DES and RC2 come from OpenSSL's
// legacy provider, loaded on first use.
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

// An arbitrary-precision non-negative integer whose memory is wiped on free.
// It is copied, never moved, so every BigNum holds a value: a moved-from
// one would hold none and crash the next call on it.
class BigNum {
 public:
  BigNum();
  // Throws "crypto: BN_bin2bn arguments out of range" above INT_MAX bytes.
  explicit BigNum(ByteView bigEndian);
  static BigNum fromWord(uint64_t w);
  BigNum(const BigNum& other);
  BigNum& operator=(const BigNum& other);
  ~BigNum();

  // Minimal big-endian magnitude; zero is empty.
  SecureBytes toBytes() const;
  // Left-padded to width bytes (the value must fit).
  SecureBytes toBytesPadded(size_t width) const;

  bool isZero() const;
  bool isOne() const;
  size_t bitLength() const;
  int compare(const BigNum& other) const;  // <0, 0, >0

  BigNum operator*(const BigNum& other) const;
  BigNum operator-(uint64_t w) const;  // the value must be at least w
  BigNum operator%(const BigNum& modulus) const;
  // The inverse modulo m; std::nullopt-like failure is reported by ok=false.
  BigNum modInverse(const BigNum& m, bool* ok) const;

  // The OpenSSL value, opaque outside crypto.cpp.
  struct Value;
  const Value& value() const { return *bn_; }

 private:
  struct Free {
    void operator()(Value* value) const noexcept;
  };
  std::unique_ptr<Value, Free> bn_;
};

// Curve arithmetic on the four named curves.
// The curve order, big-endian.
Bytes ecOrder(Curve curve);
// True when point is an uncompressed point (04 || X || Y, each of the
// field's width) that lies on the curve.
bool ecPointOnCurve(Curve curve, ByteView point);
// scalar * G as an uncompressed point; the scalar must be in [1, order).
Bytes ecPublicPoint(Curve curve, ByteView scalar);

}  // namespace convert::crypto
