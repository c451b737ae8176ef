// keys/: private keys, each form's reader beside its writer.
// The BEGIN lines that choose how a key file is read. They are searched
// for anywhere in the file, byte for byte, not only in its first block.
#pragma once

#include <string_view>

#include "bytes.h"

namespace convert::markers {

inline constexpr std::string_view kEncryptedPrivateKey = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
inline constexpr std::string_view kRsaPrivateKey = "-----BEGIN RSA PRIVATE KEY-----";
inline constexpr std::string_view kEcPrivateKey = "-----BEGIN EC PRIVATE KEY-----";

inline bool fileContains(ByteView file, std::string_view marker) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  return text.find(marker) != std::string_view::npos;
}

}  // namespace convert::markers
