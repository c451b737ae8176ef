#include "pem/utf16_text.h"

#include "conversion_error.h"

namespace convert {
namespace {

constexpr char kInvalidPrefix[] = "pem: ";
constexpr char kInvalidMiddle[] = " is not valid UTF-16 text: ";
constexpr char kOddLength[] = "odd number of bytes";
constexpr char kUnpairedSurrogate[] = "unpaired surrogate at byte ";

constexpr size_t kMarkSize = 2;

[[noreturn]] void throwInvalid(const std::string& path, const std::string& why) {
  throw ConversionError(kInvalidPrefix + path + kInvalidMiddle + why);
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// RFC 3629 section 3.
void appendUtf8(SecureBytes& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | c >> 6));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | c >> 12));
    out.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | c >> 18));
    out.push_back(static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::optional<SecureBytes> utf8FromUtf16(ByteView file, const std::string& path) {
  if (file.size() < kMarkSize) {
    return std::nullopt;
  }
  bool littleEndian = false;
  if (file[0] == 0xFF && file[1] == 0xFE) {
    littleEndian = true;
  } else if (!(file[0] == 0xFE && file[1] == 0xFF)) {
    return std::nullopt;
  }
  if (file.size() % 2 != 0) {
    throwInvalid(path, kOddLength);
  }
  const auto unitAt = [&](size_t pos) -> uint32_t {
    return littleEndian ? uint32_t{file[pos]} | uint32_t{file[pos + 1]} << 8
                        : uint32_t{file[pos]} << 8 | uint32_t{file[pos + 1]};
  };

  SecureBytes out;
  // PEM text is ASCII: one byte for every two.
  out.reserve((file.size() - kMarkSize) / 2);
  // RFC 2781 section 2.2: a high surrogate and the low one after it make
  // one character above U+FFFF; either alone is no character.
  for (size_t pos = kMarkSize; pos < file.size(); pos += 2) {
    const uint32_t unit = unitAt(pos);
    if (isHighSurrogate(unit) && pos + 2 < file.size() && isLowSurrogate(unitAt(pos + 2))) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10 | (unitAt(pos + 2) - 0xDC00)));
      pos += 2;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      throwInvalid(path, kUnpairedSurrogate + std::to_string(pos));
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace convert
