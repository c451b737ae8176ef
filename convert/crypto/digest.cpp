// Hashing through OpenSSL's EVP interface, and its digest for each Digest.
#include "crypto/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/digest_evp.h"
#include "crypto/openssl_call.h"

namespace convert::crypto {

const EVP_MD* evpDigest(Digest digest) {
  switch (digest) {
    case Digest::Md5:
      return EVP_md5();
    case Digest::Sha1:
      return EVP_sha1();
    case Digest::Sha224:
      return EVP_sha224();
    case Digest::Sha256:
      return EVP_sha256();
    case Digest::Sha384:
      return EVP_sha384();
    case Digest::Sha512:
      return EVP_sha512();
    case Digest::Sha512_224:
      return EVP_sha512_224();
    case Digest::Sha512_256:
      return EVP_sha512_256();
  }
  return nullptr;
}

SecureBytes hash(Digest digest, std::initializer_list<ByteView> parts) {
  ERR_clear_error();
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) {
    fail("EVP_MD_CTX_new");
  }
  check(EVP_DigestInit_ex(ctx.get(), evpDigest(digest), nullptr), "EVP_DigestInit_ex");
  for (ByteView part : parts) {
    check(EVP_DigestUpdate(ctx.get(), part.data(), part.size()), "EVP_DigestUpdate");
  }
  SecureBytes out(digestSize(digest));
  check(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr), "EVP_DigestFinal_ex");
  return out;
}

SecureBytes sha1(ByteView data) { return hash(Digest::Sha1, {data}); }

}  // namespace convert::crypto
