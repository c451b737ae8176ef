// Readers of unencrypted private keys: PKCS#1 (RFC 8017), SEC 1 (RFC 5915)
// and PKCS#8 (RFC 5208). Each returns a complete key or throws
// ConversionError with the reader's text.
#pragma once

#include <optional>

#include "bytes.h"
#include "keys/keys.h"

namespace convert {

// RSAPrivateKey; bytes after the structure are refused.
PrivateKey readPKCS1Key(ByteView der);

// ECPrivateKey; curveOid (OBJECT IDENTIFIER contents), when given, overrides
// the parameters inside the structure. Bytes after the structure are ignored.
PrivateKey readECKey(ByteView der, std::optional<ByteView> curveOid = std::nullopt);

// PrivateKeyInfo holding an RSA or EC key. Bytes after the structure are
// ignored (decrypted data may still carry its block padding).
PrivateKey readPKCS8Key(ByteView der);

}  // namespace convert
