// BigNum on OpenSSL's BIGNUM, in secure memory and cleared when freed.
#include "crypto/big_num.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include "crypto/openssl_call.h"

namespace convert::crypto {

// The OpenSSL value behind a BigNum; BIGNUM itself stays out of big_num.h.
struct BigNum::Value {
  BIGNUM* bn;
};

void BigNum::Free::operator()(Value* value) const noexcept {
  BN_clear_free(value->bn);
  delete value;
}

// Every operation below starts by making its result, so the queue is
// cleared here for all of them.
BigNum::BigNum() : bn_(new Value{nullptr}) {
  ERR_clear_error();
  bn_->bn = BN_secure_new();
  if (bn_->bn == nullptr) {
    fail("BN_new");
  }
}

BigNum::BigNum(ByteView bigEndian) : BigNum() {
  if (BN_bin2bn(bigEndian.data(), intLength(bigEndian.size(), "BN_bin2bn"), bn_->bn) == nullptr) {
    fail("BN_bin2bn");
  }
}

BigNum BigNum::fromWord(uint64_t w) {
  BigNum r;
  check(BN_set_word(r.bn_->bn, w), "BN_set_word");
  return r;
}

BigNum::BigNum(const BigNum& other) : BigNum() {
  if (BN_copy(bn_->bn, other.bn_->bn) == nullptr) {
    fail("BN_copy");
  }
}

BigNum& BigNum::operator=(const BigNum& other) {
  ERR_clear_error();
  if (this != &other && BN_copy(bn_->bn, other.bn_->bn) == nullptr) {
    fail("BN_copy");
  }
  return *this;
}

BigNum::~BigNum() = default;

SecureBytes BigNum::toBytes() const {
  SecureBytes out(static_cast<size_t>(BN_num_bytes(bn_->bn)));
  BN_bn2bin(bn_->bn, out.data());
  return out;
}

SecureBytes BigNum::toBytesPadded(size_t width) const {
  const int length = intLength(width, "BN_bn2binpad");
  SecureBytes out(width);
  ERR_clear_error();
  if (BN_bn2binpad(bn_->bn, out.data(), length) < 0) {
    fail("BN_bn2binpad");
  }
  return out;
}

bool BigNum::isZero() const { return BN_is_zero(bn_->bn) == 1; }
bool BigNum::isOne() const { return BN_is_one(bn_->bn) == 1; }
size_t BigNum::bitLength() const { return static_cast<size_t>(BN_num_bits(bn_->bn)); }
int BigNum::compare(const BigNum& other) const { return BN_cmp(bn_->bn, other.bn_->bn); }

BigNum BigNum::operator*(const BigNum& other) const {
  BigNum r;
  BnCtx ctx = secureBnCtx();
  check(BN_mul(r.bn_->bn, bn_->bn, other.bn_->bn, ctx.get()), "BN_mul");
  return r;
}

BigNum BigNum::operator-(uint64_t w) const {
  BigNum r(*this);
  check(BN_sub_word(r.bn_->bn, w), "BN_sub_word");
  return r;
}

BigNum BigNum::operator%(const BigNum& modulus) const {
  BigNum r;
  BnCtx ctx = secureBnCtx();
  check(BN_mod(r.bn_->bn, bn_->bn, modulus.bn_->bn, ctx.get()), "BN_mod");
  return r;
}

BigNum BigNum::modInverse(const BigNum& m, bool* ok) const {
  BigNum r;
  BnCtx ctx = secureBnCtx();
  *ok = BN_mod_inverse(r.bn_->bn, bn_->bn, m.bn_->bn, ctx.get()) != nullptr;
  ERR_clear_error();
  return r;
}

}  // namespace convert::crypto
