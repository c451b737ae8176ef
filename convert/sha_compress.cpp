#include "convert/sha_compress.h"

// SHA1_Transform and SHA256_Transform are deprecated in OpenSSL 3 but still
// exported, and they run the SHA-extension code. EVP offers no access to
// the chaining value, so nothing else gives a single compression.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

#include "convert/convert.h"

namespace convert::sha {

#ifndef OPENSSL_NO_DEPRECATED_3_0

bool rawCompressionAvailable() { return true; }

Sha1State sha1Initial() {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  return {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
}

Sha256State sha256Initial() {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  Sha256State out;
  std::memcpy(out.data(), ctx.h, sizeof ctx.h);
  return out;
}

void sha1Compress(const Sha1State& in, const uint8_t* block, Sha1State& out) {
  SHA_CTX ctx;
  ctx.h0 = in[0];
  ctx.h1 = in[1];
  ctx.h2 = in[2];
  ctx.h3 = in[3];
  ctx.h4 = in[4];
  SHA1_Transform(&ctx, block);
  out = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
}

void sha256Compress(const Sha256State& in, const uint8_t* block, Sha256State& out) {
  static_assert(sizeof(SHA256_CTX::h) == sizeof(Sha256State));
  SHA256_CTX ctx;
  std::memcpy(ctx.h, in.data(), sizeof ctx.h);
  SHA256_Transform(&ctx, block);
  std::memcpy(out.data(), ctx.h, sizeof ctx.h);
}

#else

namespace {
[[noreturn]] void unavailable() {
  throw ConversionError("crypto: raw SHA compression is not available in this OpenSSL");
}
}  // namespace

bool rawCompressionAvailable() { return false; }
Sha1State sha1Initial() { unavailable(); }
Sha256State sha256Initial() { unavailable(); }
void sha1Compress(const Sha1State&, const uint8_t*, Sha1State&) { unavailable(); }
void sha256Compress(const Sha256State&, const uint8_t*, Sha256State&) { unavailable(); }

#endif

}  // namespace convert::sha
