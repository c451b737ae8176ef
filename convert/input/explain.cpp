// explain(): each finding handed to the part that knows it, by the field
// the file was picked in.
#include "input/explain.h"

#include "input/explain_parts.h"

namespace convert::input {
namespace {

constexpr char kNoKey[] = "pem: no private key found in ";
constexpr char kOnlyEcParameters[] = ": its only PEM blocks are EC PARAMETERS (a curve, not a key)";
constexpr char kCaCertificateAt[] = ": the CA certificate at line ";
constexpr char kOf[] = " of ";

// The DOS end-of-file mark, Ctrl-Z.
constexpr uint8_t kEndOfFileMark = 0x1A;

std::optional<std::string> explainNoBlock(const InputFile& file) {
  switch (file.field) {
    case Field::kCertificate:
      // A text file whose only block is damaged: that block, not the
      // file, is what to mend.
      if (!isRecognisablyNotText(file)) {
        if (std::optional<std::string> lost = lostText(file, file.pemText(), Binary::kAllowed)) {
          return lost;
        }
      }
      break;
    case Field::kPrivateKey:
      // The key field uses every block but EC PARAMETERS, so any block
      // there is one.
      if (pem::nextPEMBlock(file.pemText())) {
        return kNoKey + file.path + kOnlyEcParameters;
      }
      break;
    case Field::kCaCertificates:
      if (!isRecognisablyNotText(file)) {
        return std::nullopt;
      }
      break;
  }
  return noPemBlockText(file);
}

// Text before the leaf may hold no certificate either: the search would
// take the next block for the leaf. The key field's markers count
// wherever they stand, and its blocks after the first do not.
std::optional<std::string> explainPassedOver(const InputFile& file, const PassedOver& found) {
  if (file.field == Field::kPrivateKey) {
    return std::nullopt;
  }
  return lostText(file, found.text, Binary::kRefused);
}

std::string explainBlockFailed(const InputFile& file, const BlockFailed& found) {
  const std::optional<size_t> line =
      found.offset ? std::optional(pem::lineNumberAt(file.text, *found.offset)) : std::nullopt;
  const std::string what = wrongBlockText(file.path, found.block.type, file.field,
                                          found.index == 0 ? std::nullopt : line);
  if (what.empty() && file.field == Field::kCaCertificates && line) {
    return std::string(found.failure) + kCaCertificateAt + std::to_string(*line) + kOf + file.path;
  }
  return std::string(found.failure) + what;
}

}  // namespace

ByteView InputFile::pemText() const {
  const ByteView all = text;
  return !all.empty() && all.back() == kEndOfFileMark ? all.first(all.size() - 1) : all;
}

std::optional<std::string> explain(const InputFile& file, const Finding& finding) {
  if (std::holds_alternative<NoBlock>(finding)) {
    return explainNoBlock(file);
  }
  if (const PassedOver* found = std::get_if<PassedOver>(&finding)) {
    return explainPassedOver(file, *found);
  }
  return explainBlockFailed(file, std::get<BlockFailed>(finding));
}

}  // namespace convert::input
