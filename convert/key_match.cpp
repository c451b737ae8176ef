#include "key_match.h"

#include <variant>

namespace convert {
namespace {

struct KeyMatches {
  const PublicKey& certificateKey;
  bool operator()(const RsaPrivateKey& key) const {
    const auto* rsa = std::get_if<RsaPublicKey>(&certificateKey);
    return rsa != nullptr && rsa->n == key.n && rsa->e == key.e;
  }
  bool operator()(const EcPrivateKey& key) const {
    const auto* ec = std::get_if<EcPublicKey>(&certificateKey);
    return ec != nullptr && ec->curve == key.curve && ec->point == key.point;
  }
};

}  // namespace

bool keyMatchesPublicKey(const PrivateKey& key, const PublicKey& publicKey) {
  return std::visit(KeyMatches{publicKey}, key);
}

}  // namespace convert
