// crypto/: the one door to OpenSSL. The four named curves the system
// accepts; their OIDs and sizes are in keys/keys.h, their arithmetic in
// crypto.h.
#pragma once

namespace convert {

enum class Curve { P224, P256, P384, P521 };

}  // namespace convert
