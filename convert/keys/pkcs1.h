// The reader and the writer of RSAPrivateKey (PKCS#1, RFC 8017 A.1.2),
// multi-prime included.
#pragma once

#include "bytes.h"
#include "keys/private_key.h"

namespace convert::keys {

// Reads an RSAPrivateKey; bytes after the structure are refused. The CRT
// values are recomputed from d and the primes, never taken from the file.
// Throws ConversionError with the reader's text.
PrivateKey readPKCS1Key(ByteView der);

// Writes key as an RSAPrivateKey: version 0 for two primes, version 1 with
// otherPrimeInfos for more. Throws ConversionError with an "x509: " text
// when the key lacks its primes or CRT values.
SecureBytes encodeRSAPrivateKey(const RsaPrivateKey& key);

}  // namespace convert::keys
