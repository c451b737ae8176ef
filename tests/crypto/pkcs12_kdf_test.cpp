/*
 * Tests the PKCS#12 key derivation with SHA-1 against OpenSSL's PKCS12_key_gen_uni. bmp builds
 * passwords in the encoding that both sides expect, and the kPasswords and kSalts tables are
 * crossed with ids, counts and lengths. pkcs12DeriveKey is compared output by output, and
 * pkcs12DeriveKeyAndIv must equal two separate OpenSSL derivations. A fixed answer at the end does
 * not depend on OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <string>

#include "crypto/kdf.h"
#include "test_support.h"

namespace convert::crypto {
namespace {

using testing_support::fromHex;
using testing_support::toHex;

// The BMPString form with its two-byte terminator (RFC 7292 B.1).
Bytes bmp(std::u16string_view text) {
  // The high byte goes first, so U+20AC becomes 20 ac. An empty text still yields the two
  // terminator bytes, not an empty password.
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c & 0xff));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes openssl(uint8_t id, const Bytes& password, const Bytes& salt, int iterations, size_t n) {
  // PKCS12_key_gen_uni takes non-const pointers, so it works on copies and the shared tables stay
  // untouched.
  Bytes pass = password;
  Bytes s = salt;
  Bytes out(n);
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // function returning Bytes.
  EXPECT_EQ(PKCS12_key_gen_uni(pass.data(), static_cast<int>(pass.size()), s.data(),
                               static_cast<int>(s.size()), id, iterations, static_cast<int>(n),
                               out.data(), EVP_sha1()),
            1);
  return out;
}

// The last password has 45 characters, so 45 * 2 + 2 = 92 bytes, which spills into a second
// 64-byte slice.
const Bytes kPasswords[] = {
    bmp(u""),                                               // 00 00
    bmp(u"password"),                                       // ASCII
    bmp(u"P\u00e4ssw\u00f6rd \u20ac\u4e2d\u6587"),          // Latin-1, euro sign, CJK
    bmp(u"a password longer than one 64-byte block of I"),  // several slices of P
};
// The 65-byte salt is one byte over a 64-byte slice, so it has to be repeated to fill two.
const Bytes kSalts[] = {fromHex("0102030405060708"), fromHex("ff"),
                        Bytes(20, 0xff),  // carries ripple through whole slices
                        Bytes(65, 0x5a)};

TEST(Pkcs12Kdf, MatchesOpenSslAcrossIdsLengthsSaltsCountsAndPasswords) {
  for (const Bytes& password : kPasswords) {
    for (const Bytes& salt : kSalts) {
      for (uint8_t id : {kPkcs12KeyId, kPkcs12IvId, kPkcs12MacId}) {
        for (uint32_t iterations : {1u, 2u, 2048u}) {
          // SHA-1 gives 20 bytes a block: 5 and 8 cut the first block, 20 fills it, 24 cuts the
          // second and 40 fills it.
          for (size_t n : {5u, 8u, 20u, 24u, 40u}) {
            SCOPED_TRACE(toHex(password) + " salt " + toHex(salt) + " id " + std::to_string(id) +
                         " iter " + std::to_string(iterations) + " n " + std::to_string(n));
            const SecureBytes ours = pkcs12DeriveKey(id, password, salt, iterations, n);
            EXPECT_EQ(toHex(ours),
                      toHex(openssl(id, password, salt, static_cast<int>(iterations), n)));
          }
        }
      }
    }
  }
}

TEST(Pkcs12Kdf, KeyAndIvTogetherMatchOpenSsl) {
  for (const Bytes& password : kPasswords) {
    for (const Bytes& salt : kSalts) {
      for (uint32_t iterations : {1u, 2048u}) {
        // 3DES and RC2-40 as in a PKCS#12 file, and a key longer than two blocks.
        for (auto [keyLen, ivLen] : {std::pair{24u, 8u}, {5u, 8u}, {41u, 20u}}) {
          SCOPED_TRACE(toHex(password) + " salt " + toHex(salt) + " iter " +
                       std::to_string(iterations) + " key " + std::to_string(keyLen));
          // The key lengths 5, 24 and 41 take one, two and three SHA-1 blocks, while the IV needs
          // one block, so the two outputs finish at different points.
          const Pkcs12KeyAndIv both =
              pkcs12DeriveKeyAndIv(password, salt, iterations, keyLen, ivLen);
          const int iter = static_cast<int>(iterations);
          EXPECT_EQ(toHex(both.key), toHex(openssl(kPkcs12KeyId, password, salt, iter, keyLen)));
          EXPECT_EQ(toHex(both.iv), toHex(openssl(kPkcs12IvId, password, salt, iter, ivLen)));
        }
      }
    }
  }
}

TEST(Pkcs12Kdf, LongerOutputIsAnExtensionOfTheShorter) {
  // The 24-byte Triple DES key spans two SHA-1 blocks; its first 20 bytes
  // are the one-block output.
  const Bytes password = bmp(u"smeg");
  const Bytes salt = fromHex("0a58cf64530d823f");
  const SecureBytes key = pkcs12DeriveKey(kPkcs12KeyId, password, salt, 1, 24);
  const SecureBytes first = pkcs12DeriveKey(kPkcs12KeyId, password, salt, 1, 20);
  // ASSERT stops the test here, since begin() + 20 below would run past the end of a shorter key.
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 20), Bytes(first.begin(), first.end()));
  // A known answer for the classic "smeg" vector, independent of any peer.
  EXPECT_EQ(toHex(key), "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3");
}

}  // namespace
}  // namespace convert::crypto
