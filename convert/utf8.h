// UTF-8 (RFC 3629): one code point decoded from text, or encoded into bytes.
// Written out because the standard library's converters are deprecated
// (codecvt) or depend on the locale (mbrtoc32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace convert {

// The code point whose UTF-8 form starts at text[pos], moving pos past it;
// pos < text.size(). Nothing, and pos unchanged, where the text is not
// well-formed UTF-8 there (RFC 3629 section 4): a stray continuation byte, a
// lead byte that starts no form (F8 to FF), a sequence cut short or with a
// byte that is not a continuation, an overlong form, a surrogate
// (U+D800 to U+DFFF) or a value above U+10FFFF.
std::optional<char32_t> decodeUtf8(std::string_view text, size_t& pos);

// The number of bytes of c's UTF-8 form: 1 to 4.
size_t utf8Length(char32_t c);

// Writes c's UTF-8 form (RFC 3629 section 3) at out, one byte at a time,
// and returns the position after it. c is a Unicode scalar value: at most
// U+10FFFF and no surrogate.
template <class Out>
Out encodeUtf8(char32_t c, Out out) {
  const auto put = [&](uint32_t byte) { *out++ = static_cast<uint8_t>(byte); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6);
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12);
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18);
    put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace convert
