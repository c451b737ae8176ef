// The PKCS#8 PrivateKeyInfo encoder (RFC 5208) for the keys the PKCS#12
// writer packages: RSA (RFC 8017 A.1.2, multi-prime included) and EC
// (RFC 5915) on the four named curves.
#pragma once

#include "bytes.h"
#include "keys/keys.h"

namespace convert {

// PrivateKeyInfo ::= SEQUENCE { version 0, privateKeyAlgorithm, privateKey },
// without attributes.
//  - RSA: rsaEncryption with NULL parameters; RSAPrivateKey version 0 for
//    two primes, version 1 with otherPrimeInfos for more. The CRT values are
//    the key's recomputed ones (exponents, coefficients), never the file's.
//  - EC: id-ecPublicKey with the curve OID; ECPrivateKey version 1, the
//    scalar left-padded to the order's width, the public point under [1],
//    no [0] parameters.
// Throws ConversionError with an "x509: " text when the key cannot be
// encoded (a curve outside the four, an RSA key without its CRT values, a
// scalar or point of the wrong width).
SecureBytes encodePrivateKeyInfo(const PrivateKey& key);

}  // namespace convert
