// The digests the library names, the size of each one's output, and
// hashing through OpenSSL; the raw compressions are in sha_compress.h.
// Sha512_224 and Sha512_256 are SHA-512/224 and SHA-512/256 (FIPS 180-4
// 5.3.6), not SHA-224 and SHA-256.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "bytes.h"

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

// The digest of the concatenation of parts. Throws ConversionError when
// OpenSSL itself fails.
SecureBytes hash(Digest digest, std::initializer_list<ByteView> parts);
SecureBytes sha1(ByteView data);

}  // namespace convert::crypto
