// OpenSSL's digest for each Digest the library names (digest.cpp). For
// crypto/'s own sources; nothing outside crypto/ includes it.
#pragma once

#include <openssl/evp.h>

#include "crypto/digest.h"

namespace convert::crypto {

const EVP_MD* evpDigest(Digest digest);

}  // namespace convert::crypto
