// The reader of EncryptedPrivateKeyInfo (RFC 5958) with PBES2/PBKDF2
// (RFC 8018), opened with the export password's UTF-8 bytes.
#pragma once

#include "bytes.h"
#include "keys/private_key.h"

namespace convert::keys {

// Decrypts an EncryptedPrivateKeyInfo and reads the PrivateKeyInfo inside.
// Where the decrypted data is one well-formed PrivateKeyInfo and its
// padding, the reader's failure text is passed on (a key of a kind other
// than RSA and EC, a curve outside the four); any other decrypted data (a
// wrong password, damaged data) fails with "pkcs8: incorrect password".
PrivateKey readEncryptedPKCS8Key(ByteView der, ByteView passwordBytes);

}  // namespace convert::keys
