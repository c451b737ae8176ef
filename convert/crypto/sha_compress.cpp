// The raw SHA-1 and SHA-256 compressions through OpenSSL's low-level
// SHA1_Transform and SHA256_Transform, with the forms that write the digest
// straight into the next message block; a failure where OpenSSL lacks them.
#include "crypto/sha_compress.h"

// SHA1_Transform and SHA256_Transform are deprecated in OpenSSL 3 but still
// exported, and they run the SHA-extension code. EVP offers no access to
// the chaining value, so nothing else gives a single compression.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion_error.h"

namespace convert::crypto {

#ifndef OPENSSL_NO_DEPRECATED_3_0

namespace {

static_assert(offsetof(SHA_CTX, h0) == 0 && offsetof(SHA_CTX, h4) == 16);
static_assert(sizeof(SHA256_CTX::h) == sizeof(Sha256State));

// The transforms read the chaining value and each block as 16-byte loads
// and store the new value the same way. Digests go into the next block as
// whole 16-byte stores too: a narrower store under a wider load cannot be
// forwarded, and every round waits on it.
#if defined(__SSE2__)
// Big-endian words: SSE2 has no byte shuffle, so swap the 16-bit halves of
// each word, then the bytes of each half.
__m128i byteSwapWords(__m128i x) {
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1);
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

__m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

void store16(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

void storeSha1Head(const SHA_CTX& ctx, uint8_t* next) {
  store16(next, byteSwapWords(load16(&ctx)));  // h0 to h3
  store16(next + 16, _mm_set_epi32(0, 0, 0x80, static_cast<int>(__builtin_bswap32(ctx.h4))));
}

void storeSha256Head(const SHA256_CTX& ctx, uint8_t* next) {
  store16(next, byteSwapWords(load16(ctx.h)));
  store16(next + 16, byteSwapWords(load16(ctx.h + 4)));
}
#else
void storeWords(const uint32_t* w, size_t count, uint8_t* p) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    p[0] = static_cast<uint8_t>(w[i] >> 24);
    p[1] = static_cast<uint8_t>(w[i] >> 16);
    p[2] = static_cast<uint8_t>(w[i] >> 8);
    p[3] = static_cast<uint8_t>(w[i]);
  }
}

void storeSha1Head(const SHA_CTX& ctx, uint8_t* next) {
  const uint32_t w[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  storeWords(w, 5, next);
  // The padding opens right after the digest; zeros up to byte 32.
  next[kSha1Bytes] = 0x80;
  std::memset(next + kSha1Bytes + 1, 0, 32 - kSha1Bytes - 1);
}

void storeSha256Head(const SHA256_CTX& ctx, uint8_t* next) { storeWords(ctx.h, 8, next); }
#endif

}  // namespace

bool rawCompressionServes(Digest digest) {
  return digest == Digest::Sha1 || digest == Digest::Sha256;
}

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
  std::memcpy(&ctx, in.data(), sizeof in);
  SHA1_Transform(&ctx, block);
  std::memcpy(out.data(), &ctx, sizeof out);
}

void sha256Compress(const Sha256State& in, const uint8_t* block, Sha256State& out) {
  SHA256_CTX ctx;
  std::memcpy(ctx.h, in.data(), sizeof ctx.h);
  SHA256_Transform(&ctx, block);
  std::memcpy(out.data(), ctx.h, sizeof ctx.h);
}

void sha1CompressToBlock(const Sha1State& in, const uint8_t* block, uint8_t* next) {
  SHA_CTX ctx;
  std::memcpy(&ctx, in.data(), sizeof in);
  SHA1_Transform(&ctx, block);
  storeSha1Head(ctx, next);
}

void sha256CompressToBlock(const Sha256State& in, const uint8_t* block, uint8_t* next) {
  SHA256_CTX ctx;
  std::memcpy(ctx.h, in.data(), sizeof ctx.h);
  SHA256_Transform(&ctx, block);
  storeSha256Head(ctx, next);
}

#else

namespace {
constexpr char kUnavailable[] = "crypto: raw SHA compression is not available in this OpenSSL";

[[noreturn]] void unavailable() { throw ConversionError(kUnavailable); }
}  // namespace

bool rawCompressionServes(Digest) { return false; }
Sha1State sha1Initial() { unavailable(); }
Sha256State sha256Initial() { unavailable(); }
void sha1Compress(const Sha1State&, const uint8_t*, Sha1State&) { unavailable(); }
void sha256Compress(const Sha256State&, const uint8_t*, Sha256State&) { unavailable(); }
void sha1CompressToBlock(const Sha1State&, const uint8_t*, uint8_t*) { unavailable(); }
void sha256CompressToBlock(const Sha256State&, const uint8_t*, uint8_t*) { unavailable(); }

#endif

}  // namespace convert::crypto
