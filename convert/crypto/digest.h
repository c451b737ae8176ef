// The digests the library names, and the size of each one's output. The
// hashing itself is in crypto.h, the raw compressions in sha_compress.h.
#pragma once

#include <cstddef>

namespace convert::crypto {

enum class Digest { Md5, Sha1, Sha256 };

inline constexpr size_t kMd5Bytes = 16;
inline constexpr size_t kSha1Bytes = 20;
inline constexpr size_t kSha256Bytes = 32;

constexpr size_t digestSize(Digest digest) {
  switch (digest) {
    case Digest::Md5:
      return kMd5Bytes;
    case Digest::Sha1:
      return kSha1Bytes;
    case Digest::Sha256:
      return kSha256Bytes;
  }
  return 0;
}

}  // namespace convert::crypto
