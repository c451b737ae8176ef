// The OpenSSL calls behind crypto.h: digests, HMAC, CBC ciphers in a
// library context with the legacy provider, big numbers and curve
// arithmetic, each failure raised with OpenSSL's reason.
#include "crypto/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <climits>
#include <string>

#include "conversion_error.h"

namespace convert::crypto {
namespace {

constexpr char kProvidersMissing[] =
    "crypto: the OpenSSL legacy provider (RC2, DES) could not be loaded";
constexpr char kBadCipherArguments[] = "crypto: bad cipher arguments";
// "crypto: <call> failed" and "crypto: <call> arguments out of range".
constexpr char kCryptoPrefix[] = "crypto: ";
constexpr char kFailed[] = " failed";
constexpr char kOutOfRange[] = " arguments out of range";

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { F(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;

// Raises the failure of an OpenSSL call, with OpenSSL's own reason if any.
// Each wrapper clears the error queue before its first call, so the reason
// is that of the failing call and not one left over from earlier work.
[[noreturn]] void fail(const char* what) {
  std::string text = kCryptoPrefix + std::string(what) + kFailed;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  throw ConversionError(text);
}

void check(int ok, const char* what) {
  if (ok != 1) {
    fail(what);
  }
}

// OpenSSL takes most lengths as int; a longer span would wrap around to a
// negative or a short length.
int intLength(size_t length, const char* call) {
  if (length > INT_MAX) {
    throw ConversionError(kCryptoPrefix + std::string(call) + kOutOfRange);
  }
  return static_cast<int>(length);
}

const EVP_MD* evpDigest(Digest digest) {
  switch (digest) {
    case Digest::Md5:
      return EVP_md5();
    case Digest::Sha1:
      return EVP_sha1();
    case Digest::Sha224:
      return EVP_sha224();
    case Digest::Sha256:
      return EVP_sha256();
    case Digest::Sha384:
      return EVP_sha384();
    case Digest::Sha512:
      return EVP_sha512();
    case Digest::Sha512_224:
      return EVP_sha512_224();
    case Digest::Sha512_256:
      return EVP_sha512_256();
  }
  return nullptr;
}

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

// The curve operations start here, so the queue is cleared here for them.
EcGroup group(Curve curve) {
  ERR_clear_error();
  EcGroup g(EC_GROUP_new_by_curve_name(curveInfo(curve).opensslNid));
  if (!g) {
    fail("EC_GROUP_new_by_curve_name");
  }
  return g;
}

BnCtx bnCtx() {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) {
    fail("BN_CTX_new");
  }
  return ctx;
}

}  // namespace

SecureBytes hash(Digest digest, std::initializer_list<ByteView> parts) {
  ERR_clear_error();
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) {
    fail("EVP_MD_CTX_new");
  }
  check(EVP_DigestInit_ex(ctx.get(), evpDigest(digest), nullptr), "EVP_DigestInit_ex");
  for (ByteView part : parts) {
    check(EVP_DigestUpdate(ctx.get(), part.data(), part.size()), "EVP_DigestUpdate");
  }
  SecureBytes out(digestSize(digest));
  check(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), "EVP_DigestFinal_ex");
  return out;
}

SecureBytes sha1(ByteView data) { return hash(Digest::Sha1, {data}); }

SecureBytes hmac(Digest digest, ByteView key, ByteView data) {
  const int keyLength = intLength(key.size(), "HMAC");
  SecureBytes out(digestSize(digest));
  unsigned int len = 0;
  static const uint8_t kEmpty = 0;
  ERR_clear_error();
  if (HMAC(evpDigest(digest), key.empty() ? &kEmpty : key.data(), keyLength, data.data(),
           data.size(), out.data(), &len) == nullptr) {
    fail("HMAC");
  }
  return out;
}

SecureBytes pbkdf2ThroughEvp(Digest prf, ByteView password, ByteView salt, int64_t iterations,
                             size_t outLen) {
  const int count = iterations < 1 ? 1 : intLength(static_cast<size_t>(iterations), "PBKDF2");
  const int passwordLength = intLength(password.size(), "PBKDF2");
  const int saltLength = intLength(salt.size(), "PBKDF2");
  const int outLength = intLength(outLen, "PBKDF2");
  SecureBytes out(outLen);
  static const char kEmpty = 0;
  ERR_clear_error();
  check(PKCS5_PBKDF2_HMAC(password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data()),
                          passwordLength, salt.data(), saltLength, count, evpDigest(prf), outLength,
                          out.data()),
        "PKCS5_PBKDF2_HMAC");
  return out;
}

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

// BigNum

// The OpenSSL value behind a BigNum; BIGNUM itself stays out of crypto.h.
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
  BnCtx ctx = bnCtx();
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
  BnCtx ctx = bnCtx();
  check(BN_mod(r.bn_->bn, bn_->bn, modulus.bn_->bn, ctx.get()), "BN_mod");
  return r;
}

BigNum BigNum::modInverse(const BigNum& m, bool* ok) const {
  BigNum r;
  BnCtx ctx = bnCtx();
  *ok = BN_mod_inverse(r.bn_->bn, bn_->bn, m.bn_->bn, ctx.get()) != nullptr;
  ERR_clear_error();
  return r;
}

// Curves

Bytes ecOrder(Curve curve) {
  EcGroup g = group(curve);
  const BIGNUM* order = EC_GROUP_get0_order(g.get());
  Bytes out(static_cast<size_t>(BN_num_bytes(order)));
  BN_bn2bin(order, out.data());
  return out;
}

bool ecPointOnCurve(Curve curve, ByteView point) {
  EcGroup g = group(curve);
  if (point.size() != 1 + 2 * curveInfo(curve).fieldBytes || point[0] != 0x04) {
    return false;
  }
  EcPoint p(EC_POINT_new(g.get()));
  BnCtx ctx = bnCtx();
  if (!p) {
    fail("EC_POINT_new");
  }
  // EC_POINT_oct2point checks that the point lies on the curve.
  bool ok = EC_POINT_oct2point(g.get(), p.get(), point.data(), point.size(), ctx.get()) == 1 &&
            EC_POINT_is_at_infinity(g.get(), p.get()) == 0 &&
            EC_POINT_is_on_curve(g.get(), p.get(), ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

Bytes ecPublicPoint(Curve curve, ByteView scalar) {
  EcGroup g = group(curve);
  BigNum k(scalar);
  EcPoint p(EC_POINT_new(g.get()));
  BnCtx ctx = bnCtx();
  if (!p) {
    fail("EC_POINT_new");
  }
  check(EC_POINT_mul(g.get(), p.get(), k.value().bn, nullptr, nullptr, ctx.get()), "EC_POINT_mul");
  const size_t size = 1 + 2 * curveInfo(curve).fieldBytes;
  Bytes out(size);
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         ctx.get()) != size) {
    fail("EC_POINT_point2oct");
  }
  return out;
}

}  // namespace convert::crypto
