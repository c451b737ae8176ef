// UTF-16 text files with a byte-order mark, read into UTF-8: the mark, the
// surrogate pairs, and a buffer of the text's exact size.
#include "pem/utf16_text.h"

#include "conversion_error.h"
#include "platform/platform.h"
#include "utf8.h"

namespace convert::pem {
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

// Hands each character of the UTF-16 text after the mark to visit, in
// order. RFC 2781 section 2.2: a high surrogate and the low one after it
// make one character above U+FFFF; either alone is no character.
template <class Visit>
void forEachCharacter(ByteView file, bool littleEndian, const std::string& path, Visit visit) {
  const auto unitAt = [&](size_t pos) -> uint32_t {
    return littleEndian ? uint32_t{file[pos]} | uint32_t{file[pos + 1]} << 8
                        : uint32_t{file[pos]} << 8 | uint32_t{file[pos + 1]};
  };
  for (size_t pos = kMarkSize; pos < file.size(); pos += 2) {
    const uint32_t unit = unitAt(pos);
    if (isHighSurrogate(unit) && pos + 2 < file.size() && isLowSurrogate(unitAt(pos + 2))) {
      visit(0x10000 + ((unit - 0xD800) << 10 | (unitAt(pos + 2) - 0xDC00)));
      pos += 2;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      throwInvalid(path, kUnpairedSurrogate + std::to_string(pos));
    } else {
      visit(unit);
    }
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
  // FF FE 00 00 is the UTF-32 little-endian mark; as UTF-16 it would be
  // the mark and then U+0000, which no text starts with.
  if (littleEndian && file.size() >= 4 && file[2] == 0 && file[3] == 0) {
    return std::nullopt;
  }
  if (file.size() % 2 != 0) {
    throwInvalid(path, kOddLength);
  }
  // The text is checked and measured first, then converted into a buffer
  // of its exact size: up to 1.5 times the file (three UTF-8 bytes for two
  // of UTF-16), held to the limit of an input file.
  size_t size = 0;
  forEachCharacter(file, littleEndian, path, [&](uint32_t c) { size += utf8Length(c); });
  if (size > platform::kMaxInputFileSize) {
    platform::throwTooLargeToRead(path);
  }
  SecureBytes out(size);
  uint8_t* end = out.data();
  forEachCharacter(file, littleEndian, path, [&](uint32_t c) { end = encodeUtf8(c, end); });
  return out;
}

}  // namespace convert::pem
