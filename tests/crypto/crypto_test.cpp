#include "crypto/big_num.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "crypto/ec.h"
#include "crypto/hmac.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <climits>
#include <functional>
#include <string>

#include "convert.h"
#include "crypto/curve.h"
#include "crypto/kdf.h"
#include "test_support.h"

namespace convert::crypto {
namespace {

using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::toHex;

TEST(Crypto, DigestsAndHmac) {
  EXPECT_EQ(toHex(hash(Digest::Md5, {asBytes("ab"), asBytes("c")})),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(toHex(sha1(asBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231 test case 2.
  EXPECT_EQ(toHex(hmac(Digest::Sha256, asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(toHex(hmac(Digest::Sha1, {}, {})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(Crypto, CbcRoundTripsForEveryCipher) {
  for (Cipher c : {Cipher::DesCbc, Cipher::DesEde3Cbc, Cipher::Aes128Cbc, Cipher::Aes192Cbc,
                   Cipher::Aes256Cbc, Cipher::Rc2_40Cbc}) {
    SCOPED_TRACE(static_cast<int>(c));
    Bytes key(cipherKeySize(c), 0x11);
    Bytes iv(cipherBlockSize(c), 0x22);
    Bytes plain(cipherBlockSize(c) * 3, 0x33);
    Bytes enc = cbcEncrypt(c, key, iv, plain);
    EXPECT_EQ(enc.size(), plain.size());
    EXPECT_NE(enc, plain);
    SecureBytes dec = cbcDecrypt(c, key, iv, enc);
    EXPECT_EQ(Bytes(dec.begin(), dec.end()), plain);
  }
  expectFailure([] { cbcDecrypt(Cipher::Aes128Cbc, Bytes(16), Bytes(16), Bytes(15)); },
                "crypto: bad cipher arguments");
}

TEST(Crypto, CbcInPlaceGivesTheSameBytes) {
  for (Cipher c : {Cipher::DesEde3Cbc, Cipher::Rc2_40Cbc}) {
    SCOPED_TRACE(static_cast<int>(c));
    const Bytes key(cipherKeySize(c), 0x11);
    const Bytes iv(cipherBlockSize(c), 0x22);
    Bytes data(cipherBlockSize(c) * 5);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(i);
    }
    const Bytes expected = cbcEncrypt(c, key, iv, data);
    cbcEncryptInPlace(c, key, iv, data);
    EXPECT_EQ(data, expected);
  }
}

TEST(Crypto, KnownCipherVectors) {
  // FIPS 197 C.1 (one block, CBC with a zero IV equals ECB).
  EXPECT_EQ(toHex(cbcEncrypt(Cipher::Aes128Cbc, fromHex("000102030405060708090a0b0c0d0e0f"),
                             Bytes(16), fromHex("00112233445566778899aabbccddeeff"))),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
  // The classic DES vector "Now is t" (one block, zero IV). RC2-40 has no
  // published vector for a 5-byte key; reading our PKCS#12 files back with
  // OpenSSL checks it end to end.
  EXPECT_EQ(toHex(cbcEncrypt(Cipher::DesCbc, fromHex("0123456789abcdef"), Bytes(8),
                             fromHex("4e6f772069732074"))),
            "3fa40e8a984d4815");
}

TEST(Crypto, BigNumArithmetic) {
  BigNum a(fromHex("0100"));
  BigNum b = BigNum::fromWord(7);
  EXPECT_EQ(toHex((a * b).toBytes()), "0700");
  EXPECT_EQ(toHex((a % b).toBytes()), "04");
  EXPECT_EQ(toHex((a - 1).toBytes()), "ff");
  EXPECT_EQ(toHex(b.toBytesPadded(4)), "00000007");
  bool ok = false;
  EXPECT_EQ(toHex(BigNum::fromWord(3).modInverse(b, &ok).toBytes()), "05");
  EXPECT_TRUE(ok);
  BigNum::fromWord(14).modInverse(b, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(BigNum().isZero());
  EXPECT_LT(b.compare(a), 0);
}

// A copy, never a move: the source keeps its value.
TEST(Crypto, BigNumAfterAMoveStillHoldsItsValue) {
  BigNum a(fromHex("0102"));
  BigNum b(std::move(a));
  BigNum c;
  c = std::move(b);
  EXPECT_EQ(toHex(a.toBytes()), "0102");
  EXPECT_EQ(toHex(b.toBytes()), "0102");
  EXPECT_EQ(toHex(c.toBytes()), "0102");
}

#ifndef _WIN32
// OpenSSL takes these lengths as int: one byte more than INT_MAX would wrap
// to a negative length, and 2^32 + 3 bytes to 3. (The 2 GiB of untouched
// zero pages come from mmap, so the Windows build leaves this out.)
TEST(Crypto, LengthsBeyondIntAreRefused) {
  const size_t size = size_t{INT_MAX} + 1;
  void* const mapped =
      mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // Zero pages, never touched: each length is refused before any read.
  const ByteView huge(static_cast<const uint8_t*>(mapped), size);
  const struct {
    const char* name;
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {"BigNum", [&] { BigNum n(huge); }, "crypto: BN_bin2bn arguments out of range"},
      {"toBytesPadded", [&] { BigNum::fromWord(1).toBytesPadded(size); },
       "crypto: BN_bn2binpad arguments out of range"},
      {"hmac key", [&] { hmac(Digest::Sha1, huge, {}); }, "crypto: HMAC arguments out of range"},
      {"pbkdf2 password", [&] { pbkdf2(Digest::Md5, huge, asBytes("salt"), 1, 16); },
       "crypto: PBKDF2 arguments out of range"},
      {"pbkdf2 salt", [&] { pbkdf2(Digest::Md5, asBytes("pw"), huge, 1, 16); },
       "crypto: PBKDF2 arguments out of range"},
      {"cbc", [&] { cbcDecrypt(Cipher::DesCbc, Bytes(8), Bytes(8), huge); },
       "crypto: bad cipher arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(c.call, c.expected);
  }
  munmap(mapped, size);
}
#endif

// A failure reports the reason of the call that failed, not one that an
// earlier call left on OpenSSL's error queue.
TEST(Crypto, FailureTextIgnoresEarlierErrors) {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  char reason[256];
  ERR_error_string_n(ERR_PACK(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO), reason, sizeof reason);
  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
  expectFailure([] { BigNum::fromWord(1) % BigNum(); },
                std::string("crypto: BN_mod failed: ") + reason);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Crypto, CurvePoints) {
  for (Curve c : {Curve::P224, Curve::P256, Curve::P384, Curve::P521}) {
    SCOPED_TRACE(curveInfo(c).name);
    EXPECT_EQ(ecOrder(c).size(), curveInfo(c).scalarBytes);
    Bytes point = ecPublicPoint(c, fromHex("01"));
    EXPECT_EQ(point.size(), 1 + 2 * curveInfo(c).fieldBytes);
    EXPECT_TRUE(ecPointOnCurve(c, point));
    point.back() ^= 1;
    EXPECT_FALSE(ecPointOnCurve(c, point));
  }
  EXPECT_FALSE(ecPointOnCurve(Curve::P256, fromHex("00")));
}

}  // namespace
}  // namespace convert::crypto
