// HMAC (RFC 2104) over the digests the library names. Throws
// ConversionError when OpenSSL itself fails, or "crypto: HMAC arguments out
// of range" for a key beyond INT_MAX bytes.
#pragma once

#include "bytes.h"
#include "crypto/digest.h"

namespace convert::crypto {

SecureBytes hmac(Digest digest, ByteView key, ByteView data);

}  // namespace convert::crypto
