// The MD5 key chain of legacy PEM encryption (RFC 1423 1.1).
#include "crypto/kdf.h"

#include <algorithm>
#include <cstddef>

#include "crypto/digest.h"

namespace convert::crypto {

SecureBytes deriveLegacyKey(ByteView passwordBytes, ByteView salt, size_t keySize) {
  // Each digest is computed once: OpenSSL's EVP_BytesToKey with MD5 and a
  // count of 1.
  SecureBytes key;
  SecureBytes digest;
  while (key.size() < keySize) {
    digest = hash(Digest::Md5, {digest, passwordBytes, salt});
    const size_t take = std::min(digest.size(), keySize - key.size());
    key.insert(key.end(), digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return key;
}

}  // namespace convert::crypto
