// UTF-8 decoding against the well-formed byte sequences of RFC 3629
// section 4, and encoding against decoding over every scalar value.
#include "utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "test_support.h"

namespace convert {
namespace {

using testing_support::toHex;

TEST(Utf8, DecodesOneCodePointOrRefusesTheSequence) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<char32_t> expected;  // nothing: refused
    size_t length;                     // the bytes consumed
  };
  const Case cases[] = {
      // The first and last code point of each length.
      {"U+0000", std::string(1, '\0'), 0x0, 1},
      {"U+007F", "\x7F", 0x7F, 1},
      {"U+0080", "\xC2\x80", 0x80, 2},
      {"U+07FF", "\xDF\xBF", 0x7FF, 2},
      {"U+0800", "\xE0\xA0\x80", 0x800, 3},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"U+E000, above the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"U+10000", "\xF0\x90\x80\x80", 0x10000, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first code point", "\xC3\xA4x", 0xE4, 2},

      // Overlong forms.
      {"overlong '/' in two bytes", "\xC0\xAF", std::nullopt, 0},
      {"overlong U+007F in two bytes", "\xC1\xBF", std::nullopt, 0},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", std::nullopt, 0},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", std::nullopt, 0},

      // Surrogates, alone or as a CESU-8 pair.
      {"U+D800", "\xED\xA0\x80", std::nullopt, 0},
      {"U+DFFF", "\xED\xBF\xBF", std::nullopt, 0},
      {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt, 0},

      // Above U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"lead F5", "\xF5\x80\x80\x80", std::nullopt, 0},
      {"lead F7, U+1FFFFF", "\xF7\xBF\xBF\xBF", std::nullopt, 0},

      // Bytes that start no sequence.
      {"stray continuation", "\x80", std::nullopt, 0},
      {"last continuation value", "\xBF", std::nullopt, 0},
      {"five-byte lead F8", "\xF8\x88\x80\x80\x80", std::nullopt, 0},
      {"FE", "\xFE", std::nullopt, 0},
      {"FF", "\xFF", std::nullopt, 0},

      // Sequences cut short, at the end of the text or by another byte.
      {"two-byte lead alone", "\xC3", std::nullopt, 0},
      {"three-byte sequence cut after two", "\xE2\x82", std::nullopt, 0},
      {"four-byte sequence cut after three", "\xF0\x9F\x98", std::nullopt, 0},
      {"ASCII 'A' in place of a continuation", "\xC3\x41", std::nullopt, 0},
      {"lead in place of a continuation", "\xE2\xC3\xA4", std::nullopt, 0},
      {"last continuation replaced by 'A'", "\xF0\x9F\x98\x41", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At the start of the text and after a prefix that pos starts past.
    for (const std::string& prefix : {std::string(), std::string("ab")}) {
      const std::string text = prefix + c.text;
      size_t pos = prefix.size();
      EXPECT_EQ(decodeUtf8(text, pos), c.expected);
      EXPECT_EQ(pos, prefix.size() + c.length);
    }
  }
}

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  struct Case {
    char32_t c;
    const char* hex;
  };
  const Case cases[] = {
      {0x0, "00"},           {0x7F, "7f"},           {0x80, "c280"},     {0x7FF, "dfbf"},
      {0x800, "e0a080"},     {0xE9, "c3a9"},         {0xFFFF, "efbfbf"}, {0x10000, "f0908080"},
      {0x1F600, "f09f9880"}, {0x10FFFF, "f48fbfbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes out;
    encodeUtf8(c.c, std::back_inserter(out));
    EXPECT_EQ(toHex(out), c.hex);
    EXPECT_EQ(utf8Length(c.c), out.size());
  }
}

// Every scalar value: the encoder writes exactly utf8Length bytes, and the
// decoder reads them back as the same value.
TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) {
      c = 0xE000;
    }
    std::string text;
    encodeUtf8(c, std::back_inserter(text));
    size_t pos = 0;
    const std::optional<char32_t> decoded = decodeUtf8(text, pos);
    if (text.size() != utf8Length(c) || decoded != c || pos != text.size()) {
      FAIL() << "U+" << std::hex << static_cast<uint32_t>(c) << " encodes as "
             << toHex(asBytes(text));
    }
  }
}

}  // namespace
}  // namespace convert
