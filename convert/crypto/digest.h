// crypto/: the one door to OpenSSL. The digests the library names; their
// sizes and the hashing itself are in crypto.h.
#pragma once

namespace convert::crypto {

enum class Digest { Md5, Sha1, Sha256 };

}  // namespace convert::crypto
