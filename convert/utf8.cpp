// Decoding UTF-8 one code point at a time, with every check of RFC 3629
// section 4; the encoder is the template in utf8.h.
#include "utf8.h"

namespace convert {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

// A multi-byte form: the lead byte's marker bits (mask, value), the count
// of continuation bytes, and the smallest code point that needs this many
// bytes; a smaller one in this form is overlong.
struct Form {
  uint8_t mask, value;
  size_t continuations;
  char32_t min;
};
constexpr Form kForms[] = {{0xE0, 0xC0, 1, 0x80}, {0xF0, 0xE0, 2, 0x800}, {0xF8, 0xF0, 3, 0x10000}};

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<char32_t> decodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  for (const Form& form : kForms) {
    if ((lead & form.mask) != form.value) {
      continue;
    }
    if (text.size() - pos <= form.continuations) {
      return std::nullopt;
    }
    char32_t cp = lead & static_cast<uint8_t>(~form.mask);
    for (size_t i = 1; i <= form.continuations; ++i) {
      if (!isContinuation(byte(pos + i))) {
        return std::nullopt;
      }
      cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < form.min || cp > kMaxCodePoint || (cp >= kFirstSurrogate && cp <= kLastSurrogate)) {
      return std::nullopt;
    }
    pos += form.continuations + 1;
    return cp;
  }
  return std::nullopt;
}

size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace convert
