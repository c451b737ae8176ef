/*
 * Tests PBKDF2 in three ways: against published answers, against OpenSSL on pseudo-random inputs,
 * and against its own output at other lengths. The tables drive pbkdf2, and results are compared
 * as hex so that a mismatch prints readably. opensslPbkdf2 is the reference for the random cases
 * and covers SHA-1 and SHA-256. The last test calls the lower-level pbkdf2HmacSha directly,
 * because the two entry points treat MD5 differently.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "convert.h"
#include "crypto/kdf.h"
#include "test_support.h"

namespace convert::crypto {
namespace {

using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::toHex;

// Password and salt are std::string so that they can hold a NUL byte. The output length has no
// field of its own, as it follows from the length of expected.
struct Vector {
  Digest prf;
  std::string password;
  std::string salt;
  int64_t iterations;
  std::string expected;
};

TEST(Pbkdf2, PublishedVectors) {
  using namespace std::string_literals;
  // The s suffix on the row with embedded NULs keeps the whole literal. As a plain const char* it
  // would end at the first NUL, leaving "pass" and "sa".
  const Vector vectors[] = {
      // RFC 6070, section 2 (the 16,777,216-round vector is left out for time).
      {Digest::Sha1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {Digest::Sha1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {Digest::Sha1, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {Digest::Sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Digest::Sha1, "pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
      // RFC 7914, section 11.
      {Digest::Sha256, "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {Digest::Sha256, "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.password + " / " + v.salt + " / " + std::to_string(v.iterations));
    // Two hex digits stand for one byte: 40 digits ask for 20 bytes, and the 128 digits of the
    // SHA-256 rows for 64.
    const SecureBytes out =
        pbkdf2(v.prf, asBytes(v.password), asBytes(v.salt), v.iterations, v.expected.size() / 2);
    EXPECT_EQ(toHex(out), v.expected);
  }
}

// Counts of 0 and -7 must give the result of count 1, while count 2 must already differ.
TEST(Pbkdf2, CountsBelowTwoComputeOnlyTheFirstTerm) {
  // RFC 6070 vector 1 (c = 1).
  const char* expected = "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6";
  EXPECT_EQ(toHex(pbkdf2(Digest::Sha1, asBytes("password"), asBytes("salt"), 1, 20)), expected);
  EXPECT_EQ(toHex(pbkdf2(Digest::Sha1, asBytes("password"), asBytes("salt"), 0, 20)), expected);
  EXPECT_EQ(toHex(pbkdf2(Digest::Sha1, asBytes("password"), asBytes("salt"), -7, 20)), expected);
  EXPECT_EQ(toHex(pbkdf2(Digest::Sha1, asBytes("password"), asBytes("salt"), 2, 20)),
            "ea600e44311f192490414fa62d3027f05da0c066");
}

// Accepts Sha1 or Sha256; a prf other than Sha1 selects SHA-256 here. The count must be at least
// 1, so callers clamp it first.
Bytes opensslPbkdf2(Digest prf, const Bytes& password, const Bytes& salt, int iterations,
                    size_t outLen) {
  // data() of an empty Bytes may be null, so an empty password is passed as a real pointer with
  // length 0.
  static const char kEmpty = 0;
  Bytes out(outLen);
  EXPECT_EQ(
      PKCS5_PBKDF2_HMAC(
          password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data()),
          static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()), iterations,
          prf == Digest::Sha1 ? EVP_sha1() : EVP_sha256(), static_cast<int>(outLen), out.data()),
      1);
  return out;
}

// Lengths around the edges that matter: an HMAC key longer than one block
// is hashed first; salt || INT(i) spills into a second padded block past
// 55 bytes; outputs cross digest-sized block boundaries.
TEST(Pbkdf2, MatchesOpenSslOnEdgeLengthsAndCounts) {
  // 64 bytes is the HMAC block size of both digests, so 65 is the first length that gets hashed.
  // For salts, 51 + 4 counter bytes = 55 still fits one padded block, and 52 + 4 = 56 does not.
  const size_t passwordLengths[] = {0, 1, 20, 63, 64, 65, 150};
  const size_t saltLengths[] = {0, 1, 8, 51, 52, 55, 56, 64, 119, 120};
  const size_t outLengths[] = {1, 19, 20, 21, 32, 33, 40, 64, 65};
  // The fixed seed makes each run draw the same inputs, so a failure can be repeated.
  std::mt19937 rng(6070);
  auto randomBytes = [&rng](size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) {
      x = static_cast<uint8_t>(rng());
    }
    return b;
  };
  for (Digest prf : {Digest::Sha1, Digest::Sha256}) {
    for (size_t pl : passwordLengths) {
      for (size_t sl : saltLengths) {
        const Bytes password = randomBytes(pl);
        const Bytes salt = randomBytes(sl);
        for (int64_t count : {0, 1, 2, 3, 17}) {
          // One output length is drawn per case instead of looping over them, which keeps the
          // number of derivations at 700 on each side.
          const size_t outLen = outLengths[rng() % std::size(outLengths)];
          SCOPED_TRACE("prf " + std::to_string(static_cast<int>(prf)) + " password " +
                       toHex(password) + " salt " + toHex(salt) + " count " +
                       std::to_string(count) + " out " + std::to_string(outLen));
          // The count goes in unclamped here, while OpenSSL gets at least 1, so count 0 also tests
          // the rule for low counts.
          const SecureBytes ours = pbkdf2(prf, password, salt, count, outLen);
          EXPECT_EQ(toHex(ours),
                    toHex(opensslPbkdf2(prf, password, salt,
                                        count < 1 ? 1 : static_cast<int>(count), outLen)));
        }
      }
    }
  }
}

// Blocks are derived in pairs: a pair cut anywhere, or a lone last block,
// must give the same bytes.
TEST(Pbkdf2, EveryOutputLengthIsAPrefixOfTheLongest) {
  for (Digest prf : {Digest::Sha1, Digest::Sha256}) {
    // 100 bytes are five SHA-1 digests, the fifth without a partner, or three SHA-256 digests and
    // 4 bytes of a fourth.
    const SecureBytes longest = pbkdf2(prf, asBytes("pw"), asBytes("salt"), 5, 100);
    for (size_t n = 1; n < longest.size(); ++n) {
      const SecureBytes part = pbkdf2(prf, asBytes("pw"), asBytes("salt"), 5, n);
      ASSERT_EQ(Bytes(part.begin(), part.end()), Bytes(longest.begin(), longest.begin() + n)) << n;
    }
  }
}

TEST(Pbkdf2, RefusesMd5) {
  expectFailure([] { pbkdf2HmacSha(Digest::Md5, asBytes("pw"), asBytes("salt"), 1, 16); },
                "crypto: PBKDF2 supports only HMAC-SHA-1 and HMAC-SHA-256 here");
  // crypto::pbkdf2 still serves MD5 through OpenSSL.
  EXPECT_EQ(pbkdf2(Digest::Md5, asBytes("pw"), asBytes("salt"), 1, 16).size(), 16u);
}

}  // namespace
}  // namespace convert::crypto
