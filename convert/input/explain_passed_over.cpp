// What the PEM search passes over in a file whose every block counts, the
// CA file: text between and around the blocks (comments, the "subject="
// lines openssl writes) is allowed, but text that would hold a certificate
// that no block gave, or bytes that are not text, would lose it in silence.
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

std::string lineText(const InputFile& file, size_t offset, const std::string& what) {
  return kPemPrefix + file.path + kLine + std::to_string(pem::lineNumberAt(file.text, offset)) +
         ": " + what;
}

}  // namespace

std::optional<std::string> lostCaText(const InputFile& file, ByteView passedOver) {
  const size_t from = static_cast<size_t>(passedOver.data() - file.text.data());
  const std::string_view text(reinterpret_cast<const char*>(passedOver.data()), passedOver.size());
  const size_t binary =
      static_cast<size_t>(std::find_if(passedOver.begin(), passedOver.end(), isBinary) -
                          passedOver.begin());
  const size_t begin = std::min(text.find(kBegin), text.size());
  if (binary < begin) {
    return lineText(file, from + binary, kBinary);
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
