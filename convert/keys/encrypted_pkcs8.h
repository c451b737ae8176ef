// The reader of EncryptedPrivateKeyInfo (RFC 5958) with PBES2/PBKDF2
// (RFC 8018), opened with the export password's UTF-8 bytes.
#pragma once

#include "bytes.h"
#include "keys/private_key.h"

namespace convert::keys {

// Decrypts an EncryptedPrivateKeyInfo and reads the PrivateKeyInfo inside.
PrivateKey readEncryptedPKCS8Key(ByteView der, ByteView passwordBytes);

}  // namespace convert::keys
