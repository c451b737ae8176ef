// The reader of legacy PEM encryption (RFC 1421/1423 "DEK-Info"), opened
// with the export password's UTF-8 bytes.
#pragma once

#include "bytes.h"
#include "keys/key_form.h"
#include "keys/private_key.h"
#include "pem/pem.h"

namespace convert::keys {

// Decrypts block (which carries a DEK-Info header) and reads the result in
// form, as key_dispatch found it: KeyForm::Pkcs1 with readPKCS1Key, any
// other with readECKey. The reader's failure text reaches the caller
// unchanged, where the decrypted bytes begin as a key structure does
// (SEQUENCE { INTEGER, ... }); bytes that do not, which a wrong password
// gives where the padding checks out by chance, fail with
// "x509: decryption password incorrect", as a bad padding does.
PrivateKey readLegacyEncryptedKey(const pem::PemBlock& block, KeyForm form, ByteView passwordBytes);

// The decrypted body of a DEK-Info block with its padding removed.
SecureBytes decryptLegacyPEM(const pem::PemBlock& block, ByteView passwordBytes);

}  // namespace convert::keys
