// The digests the library names, and the size of each one's output. The
// hashing itself is in crypto.h, the raw compressions in sha_compress.h.
// Sha512_224 and Sha512_256 are SHA-512/224 and SHA-512/256 (FIPS 180-4
// 5.3.6), not SHA-224 and SHA-256.
#pragma once

#include <cstddef>

namespace convert::crypto {

enum class Digest { Md5, Sha1, Sha224, Sha256, Sha384, Sha512, Sha512_224, Sha512_256 };

inline constexpr size_t kMd5Bytes = 16;
inline constexpr size_t kSha1Bytes = 20;
inline constexpr size_t kSha224Bytes = 28;
inline constexpr size_t kSha256Bytes = 32;
inline constexpr size_t kSha384Bytes = 48;
inline constexpr size_t kSha512Bytes = 64;

constexpr size_t digestSize(Digest digest) {
  switch (digest) {
    case Digest::Md5:
      return kMd5Bytes;
    case Digest::Sha1:
      return kSha1Bytes;
    case Digest::Sha224:
    case Digest::Sha512_224:
      return kSha224Bytes;
    case Digest::Sha256:
    case Digest::Sha512_256:
      return kSha256Bytes;
    case Digest::Sha384:
      return kSha384Bytes;
    case Digest::Sha512:
      return kSha512Bytes;
  }
  return 0;
}

}  // namespace convert::crypto
