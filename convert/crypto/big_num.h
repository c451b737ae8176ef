// Arbitrary-precision non-negative integers through OpenSSL's BIGNUM, for
// the checks of RSA keys. Every operation throws ConversionError when
// OpenSSL itself fails; none of them fails on well-formed arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bytes.h"

namespace convert::crypto {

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

  // The OpenSSL value, opaque outside big_num.cpp.
  struct Value;

 private:
  struct Free {
    void operator()(Value* value) const noexcept;
  };
  std::unique_ptr<Value, Free> bn_;
};

}  // namespace convert::crypto
