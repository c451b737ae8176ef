// Which block types each input field takes, and the text that names a
// block of another type: a file that holds a key and its certificate
// together, or files picked in the wrong fields, fail in the DER decoder
// with a text that by itself names neither the file nor the cause.
#include <algorithm>
#include <array>

#include "input/explain_parts.h"

namespace convert::input {
namespace {

// The parts of the text, around the path and the block.
constexpr char kBeginsWith[] = " begins with ";
constexpr char kHolds[] = " holds ";
constexpr char kAtLine[] = " at line ";
constexpr char kNotACertificate[] = ", not a certificate";
constexpr char kNotAPrivateKey[] = ", not a private key";
constexpr char kUntypedBlock[] = "an untyped block";

constexpr std::array<std::string_view, 3> kCertificateTypes = {"CERTIFICATE", "X509 CERTIFICATE",
                                                               "X.509 CERTIFICATE"};
constexpr std::string_view kPrivateKeySuffix = "PRIVATE KEY";

// First words spelt out letter by letter that start with a vowel sound.
constexpr std::array<std::string_view, 4> kSaidWithVowel = {"RSA", "X509", "X.509", "SSH2"};

bool takes(Field field, std::string_view type) {
  if (field == Field::kPrivateKey) {
    return type.ends_with(kPrivateKeySuffix);
  }
  return std::find(kCertificateTypes.begin(), kCertificateTypes.end(), type) !=
         kCertificateTypes.end();
}

// "a PRIVATE KEY block", "an EC PRIVATE KEY block".
std::string blockOfType(std::string_view type) {
  if (type.empty()) {
    return kUntypedBlock;
  }
  const std::string_view firstWord = type.substr(0, type.find(' '));
  const bool vowel = std::string_view("AEIOU").find(type.front()) != std::string_view::npos ||
                     std::find(kSaidWithVowel.begin(), kSaidWithVowel.end(), firstWord) !=
                         kSaidWithVowel.end();
  return (vowel ? "an " : "a ") + std::string(type) + " block";
}

}  // namespace

std::string wrongBlockText(const std::string& path, std::string_view type, Field field,
                           std::optional<size_t> line) {
  if (takes(field, type)) {
    return std::string();
  }
  const std::string where = line ? kHolds + blockOfType(type) + kAtLine + std::to_string(*line)
                                 : kBeginsWith + blockOfType(type);
  return ": " + path + where + (field == Field::kPrivateKey ? kNotAPrivateKey : kNotACertificate);
}

}  // namespace convert::input
