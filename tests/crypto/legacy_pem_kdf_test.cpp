/*
 * Compares deriveLegacyKey with fixed hex keys for an ASCII, an empty and a non-ASCII password, so
 * the run needs no second implementation beside it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/kdf.h"
#include "test_support.h"

namespace convert::crypto {
namespace {

using testing_support::fromHex;
using testing_support::toHex;

constexpr std::string_view kPassword = "pfxpack-test";
constexpr std::string_view kNonAscii = "p\xc3\xa4ssw\xc3\xb6rd";  // "pässwörd" in UTF-8

// Expected values: `openssl enc -<cipher> -P -md md5 -S <salt> -pass pass:<p>`,
// i.e. EVP_BytesToKey with MD5 and one round.
TEST(LegacyPemKdf, MatchesOpenSslBytesToKey) {
  struct Case {
    std::string_view password;
    const char* salt;
    size_t size;
    const char* key;
  };
  // The first four rows share a password and salt, so each shorter key is a prefix of the longer
  // ones. MD5 yields 16 bytes a round: 8 cuts the first digest short, 16 uses it whole, and 24 and
  // 32 need a second digest chained to the first.
  const Case cases[] = {
      {kPassword, "0102030405060708", 8, "26b4e13fb0876322"},
      {kPassword, "0102030405060708", 16, "2678615886275b970ed7b7b140f8d298"},
      {kPassword, "0102030405060708", 24, "261eab8b898e73937720bfd247d81bff756b1457246d9975"},
      {kPassword, "0102030405060708", 32,
       "261eab8b898e73937720bfd247d81bff756b1457246d997557ff18127028eccd"},
      {"", "a0a1a2a3a4a5a6a7", 32,
       "ea4d33e414e7e25c5b01e178f955c5c652a2607a2e618f5534cdfc255f212586"},
      {kNonAscii, "a0a1a2a3a4a5a6a7", 32,
       "f59bee8e9bc52a9c24c97611c4a0b1a63a1601530e9190874a10fd28b3035c40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(toHex(deriveLegacyKey(asBytes(c.password), fromHex(c.salt), c.size)), c.key);
  }
}

}  // namespace
}  // namespace convert::crypto
