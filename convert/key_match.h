// Whether a private key belongs to a certificate's public key.
#pragma once

#include "keys/private_key.h"
#include "x509/public_key.h"

namespace convert {

// True when key is the private half of publicKey: the same RSA modulus and
// exponent, or the same curve and point.
bool keyMatchesPublicKey(const keys::PrivateKey& key, const x509::PublicKey& publicKey);

}  // namespace convert
