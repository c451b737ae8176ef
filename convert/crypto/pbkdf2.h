// crypto/: the one door to OpenSSL.
// PBKDF2 (RFC 8018, 5.2) with HMAC-SHA-1 or HMAC-SHA-256 over raw SHA
// compressions: the HMAC inner and outer states (RFC 2104) are computed once
// from the password, and every round then costs exactly two compressions.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "crypto/digest.h"

namespace convert {

// prf must be Digest::Sha1 or Digest::Sha256, and sha::rawCompressionAvailable()
// must hold. A count of 1 or less (0 included) computes only U1 of each
// block. outLen may be at most (2^32 - 1) blocks of the digest's size.
SecureBytes pbkdf2HmacSha(crypto::Digest prf, ByteView password, ByteView salt, uint64_t iterations,
                          size_t outLen);

}  // namespace convert
