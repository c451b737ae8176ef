// secureWipe, declared in bytes.h. It is OPENSSL_cleanse, so it lives behind
// the OpenSSL door; it needs nothing else of crypto/.
#include <openssl/crypto.h>

#include "bytes.h"

namespace convert::crypto {

void secureWipe(void* p, size_t n) noexcept {
  if (p != nullptr && n != 0) {
    OPENSSL_cleanse(p, n);
  }
}

}  // namespace convert::crypto
