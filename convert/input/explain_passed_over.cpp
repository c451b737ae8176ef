// What the PEM search passes over where a certificate would be lost: in
// the CA file, whose every block counts, and in the certificate file
// before its first block, the leaf. Text (comments, the "subject=" lines
// openssl writes) is allowed; text that would hold a certificate that no
// block gave, or bytes that are not text, would lose it in silence.
#include <algorithm>
#include <optional>
#include <string_view>

#include "input/explain_parts.h"
#include "pem/pem.h"

namespace convert::input {
namespace {

constexpr std::string_view kBegin = "-----BEGIN";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// "pem: <path>, line <N>: " and what is wrong there.
constexpr char kPemPrefix[] = "pem: ";
constexpr char kLine[] = ", line ";
constexpr char kBinary[] = "binary data, not PEM text";
constexpr char kNotAtLineStart[] = "-----BEGIN does not start the line";
constexpr char kEndWithoutBegin[] = "no BEGIN line for this END line";

// An END line as it comes out of hands and word processors: blanks, at
// least three dashes (hyphens, or the dashes U+2010 to U+2015 and the
// minus sign U+2212 in UTF-8), then END in any letter case.
constexpr size_t kMinDashes = 3;
constexpr std::string_view kOtherDashes[] = {
    "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93",
    "\xE2\x80\x94", "\xE2\x80\x95", "\xE2\x88\x92",
};

// C0 control characters and DEL, except those that plain text holds.
bool isBinary(uint8_t byte) {
  const bool control = byte < 0x20 || byte == 0x7F;
  return control && byte != '\t' && byte != '\n' && byte != '\v' && byte != '\f' && byte != '\r';
}

// Where the search looks for a BEGIN line: at the start of a line (after a
// byte-order mark at the start of the file, too), or right after the
// dashes of an END line that it joins.
bool startsLineOrFollowsEnd(ByteView file, size_t at) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), at);
  return text.empty() || text == kByteOrderMark || text.ends_with('\n') || text.ends_with('\r') ||
         text.ends_with("-----");
}

// The bytes of the dash at the front of text, or 0.
size_t dashAt(std::string_view text) {
  if (text.starts_with('-')) {
    return 1;
  }
  for (const std::string_view dash : kOtherDashes) {
    if (text.starts_with(dash)) {
      return dash.size();
    }
  }
  return 0;
}

bool isEndLine(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  size_t dashes = 0;
  while (const size_t width = dashAt(line)) {
    line.remove_prefix(width);
    ++dashes;
  }
  constexpr std::string_view kEnd = "END";
  return dashes >= kMinDashes && line.size() >= kEnd.size() &&
         std::equal(kEnd.begin(), kEnd.end(), line.begin(),
                    [](char e, char c) { return e == (c & ~0x20); });
}

// The offset in text of the first line that is an END line; text starts a
// line. An END line that closes a block is never passed over.
size_t firstEndLine(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    if (isEndLine(text.substr(pos, end - pos))) {
      return pos;
    }
    pos = end + 1;
  }
  return text.size();
}

std::string lineText(const InputFile& file, size_t offset, const std::string& what) {
  return kPemPrefix + file.path + kLine + std::to_string(pem::lineNumberAt(file.text, offset)) +
         ": " + what;
}

}  // namespace

std::optional<std::string> lostText(const InputFile& file, ByteView passedOver, Binary binary) {
  const size_t from = static_cast<size_t>(passedOver.data() - file.text.data());
  const std::string_view text(reinterpret_cast<const char*>(passedOver.data()), passedOver.size());
  const size_t firstBinary =
      binary == Binary::kRefused
          ? static_cast<size_t>(std::find_if(passedOver.begin(), passedOver.end(), isBinary) -
                                passedOver.begin())
          : text.size();
  const size_t begin = std::min(text.find(kBegin), text.size());
  const size_t end = firstEndLine(text.substr(0, std::min(begin, firstBinary)));
  if (end < std::min(begin, firstBinary)) {
    return lineText(file, from + end, kEndWithoutBegin);
  }
  if (firstBinary < begin) {
    return lineText(file, from + firstBinary, kBinary);
  }
  if (begin == text.size()) {
    return std::nullopt;
  }
  const size_t at = from + begin;
  if (!startsLineOrFollowsEnd(file.text, at)) {
    return lineText(file, at, kNotAtLineStart);
  }
  const std::optional<pem::PemFault> fault = pem::blockFaultAt(file.text, at);
  // A BEGIN line that starts a block is passed over only where another
  // block's END line joins it and that block is broken.
  return lineText(file, fault ? fault->offset : at, fault ? fault->what : kNotAtLineStart);
}

}  // namespace convert::input
