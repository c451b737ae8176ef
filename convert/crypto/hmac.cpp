// HMAC through OpenSSL.
#include "crypto/hmac.h"

#include <openssl/err.h>
#include <openssl/hmac.h>

#include "crypto/digest_evp.h"
#include "crypto/openssl_call.h"

namespace convert::crypto {

SecureBytes hmac(Digest digest, ByteView key, ByteView data) {
  const int keyLength = intLength(key.size(), "HMAC");
  SecureBytes out(digestSize(digest));
  unsigned int len = 0;
  static const uint8_t kEmpty = 0;
  ERR_clear_error();
  if (HMAC(evpDigest(digest), key.empty() ? &kEmpty : key.data(), keyLength, data.data(),
           data.size(), out.data(), &len) == nullptr) {
    fail("HMAC");
  }
  return out;
}

}  // namespace convert::crypto
