#include "crypto/library_version.h"

#include <openssl/crypto.h>

namespace convert::crypto {

std::string libraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace convert::crypto
