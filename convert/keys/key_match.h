// keys/: private keys, each form's reader beside its writer.
// Whether a private key belongs to a public key.
#pragma once

#include "keys/private_key.h"
#include "x509/public_key.h"

namespace convert {

// True when key is the private half of publicKey: the same RSA modulus and
// exponent, or the same curve and point.
bool keyMatchesPublicKey(const PrivateKey& key, const PublicKey& publicKey);

}  // namespace convert
