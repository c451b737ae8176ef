// keys/: private keys, each form's reader beside its writer.
// Legacy PEM encryption (RFC 1421/1423 "DEK-Info"), opened with the export
// password's UTF-8 bytes.
#pragma once

#include "bytes.h"
#include "keys/private_key.h"
#include "pem/pem.h"

namespace convert {

// Decrypts block (which carries a DEK-Info header) and reads the result as
// PKCS#1 when keyFile contains the RSA PRIVATE KEY BEGIN line anywhere, else
// as SEC 1.
PrivateKey readLegacyEncryptedKey(ByteView keyFile, const PemBlock& block, ByteView passwordBytes);

// The decrypted body of a DEK-Info block with its padding removed.
SecureBytes decryptLegacyPEM(const PemBlock& block, ByteView passwordBytes);

}  // namespace convert
