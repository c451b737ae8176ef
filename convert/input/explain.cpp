// explain(): each finding handed to the part that knows it, by the field
// the file was picked in.
#include "input/explain.h"

#include "input/explain_parts.h"

namespace convert::input {
namespace {

constexpr char kNoKey[] = "pem: no private key found in ";
constexpr char kOnlyEcParameters[] = ": its only PEM blocks are EC PARAMETERS (a curve, not a key)";

std::optional<std::string> explainNoBlock(const InputFile& file) {
  switch (file.field) {
    case Field::kCertificate:
      break;
    case Field::kPrivateKey:
      // The key field uses every block but EC PARAMETERS, so any block
      // there is one.
      if (pem::nextPEMBlock(file.text)) {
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

std::optional<std::string> explainPassedOver(const InputFile& file, const PassedOver& found) {
  if (file.field != Field::kCaCertificates) {
    return std::nullopt;
  }
  return lostCaText(file, found.text);
}

std::string explainBlockFailed(const InputFile& file, const BlockFailed& found) {
  std::optional<size_t> line;
  if (found.index != 0 && found.offset) {
    line = pem::lineNumberAt(file.text, *found.offset);
  }
  return std::string(found.failure) + wrongBlockText(file.path, found.block.type, file.field, line);
}

}  // namespace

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
