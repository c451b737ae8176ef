// The block types each input field takes, for the failure texts of a block
// of another type: a file that holds a key and its certificate together,
// or files picked in the wrong fields, fail in the DER decoder with a text
// that by itself names neither the file nor the cause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace convert::pem {

enum class BlockUse {
  kCertificate,  // "CERTIFICATE", or the older "X509 CERTIFICATE", "X.509 CERTIFICATE" (RFC 7468 5.1)
  kPrivateKey,   // any type that ends in "PRIVATE KEY"
};

// Empty when use takes a block of this type. Otherwise, for the block
// that begins the file at path (line empty),
//   ": <path> begins with a <type> block, not a certificate"
// and for a later block of the CA file, whose BEGIN line is line <N>,
//   ": <path> holds a <type> block at line <N>, not a certificate"
// ("not a private key" for kPrivateKey; "an" before a type that is said
// with a vowel first, such as "EC PRIVATE KEY" or "X509 CRL").
std::string wrongBlockText(const std::string& path, std::string_view type, BlockUse use,
                           std::optional<size_t> line);

}  // namespace convert::pem
