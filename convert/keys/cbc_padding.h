// The padding that both encrypted key forms put before CBC encryption:
// n bytes of value n, 1 <= n <= the block size (RFC 1423 1.1 for legacy
// PEM encryption, RFC 8018 6.1.1 and 6.2.1 for PBES2).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "bytes.h"

namespace convert::keys {

// n when plain ends in a valid padding for blockSize, else nothing (an
// empty plain included).
inline std::optional<size_t> cbcPaddingLength(ByteView plain, size_t blockSize) {
  if (plain.empty()) {
    return std::nullopt;
  }
  const uint8_t n = plain.back();
  if (n == 0 || n > blockSize || n > plain.size() ||
      !std::all_of(plain.end() - n, plain.end(), [n](uint8_t b) { return b == n; })) {
    return std::nullopt;
  }
  return n;
}

}  // namespace convert::keys
