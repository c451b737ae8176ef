// The reader and the writer of PrivateKeyInfo (PKCS#8, RFC 5208) holding
// an RSA or an EC key.
#pragma once

#include "bytes.h"
#include "keys/private_key.h"

namespace convert::keys {

// Reads a PrivateKeyInfo holding an RSA or EC key. Bytes after the structure
// are ignored (decrypted data may still carry its block padding). Throws
// ConversionError with the reader's text.
PrivateKey readPKCS8Key(ByteView der);

// Whether der is exactly one PrivateKeyInfo whose fields are well formed
// (version INTEGER, privateKeyAlgorithm AlgorithmIdentifier with its OID,
// privateKey OCTET STRING), whatever key it holds. Never throws.
bool isPrivateKeyInfo(ByteView der);

// PrivateKeyInfo ::= SEQUENCE { version 0, privateKeyAlgorithm, privateKey },
// without attributes.
//  - RSA: rsaEncryption with NULL parameters around encodeRSAPrivateKey.
//  - EC: id-ecPublicKey with the curve OID around encodeECPrivateKey.
// Throws ConversionError with an "x509: " text when the key cannot be
// encoded (a curve outside the four, an RSA key without its CRT values, a
// scalar or point of the wrong width).
SecureBytes encodePrivateKeyInfo(const PrivateKey& key);

}  // namespace convert::keys
