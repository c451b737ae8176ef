// A private key against a certificate's public key: the RSA modulus and
// exponent, or the EC curve and point.
#include "key_match.h"

#include <variant>

namespace convert {
namespace {

struct KeyMatches {
  const x509::PublicKey& certificateKey;
  bool operator()(const keys::RsaPrivateKey& key) const {
    const auto* rsa = std::get_if<x509::RsaPublicKey>(&certificateKey);
    return rsa != nullptr && rsa->n == key.n && rsa->e == key.e;
  }
  bool operator()(const keys::EcPrivateKey& key) const {
    const auto* ec = std::get_if<x509::EcPublicKey>(&certificateKey);
    return ec != nullptr && ec->curve == key.curve && ec->point == key.point;
  }
};

}  // namespace

bool keyMatchesPublicKey(const keys::PrivateKey& key, const x509::PublicKey& publicKey) {
  return std::visit(KeyMatches{publicKey}, key);
}

}  // namespace convert
