// crypto/: the one door to OpenSSL.
// Raw SHA-1 and SHA-256 compression functions (FIPS 180-4, 6.1.2 and 6.2.2):
// one 64-byte message block folded into a chaining value, with no padding
// and no length. The key derivations build their own padded blocks on top
// of these to keep precomputed HMAC and hash states between rounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace convert::sha {

inline constexpr std::size_t kBlockBytes = 64;

// Chaining values as host-order words.
using Sha1State = std::array<uint32_t, 5>;
using Sha256State = std::array<uint32_t, 8>;

// False when the linked OpenSSL was built without the SHA*_Transform
// entry points; callers then take their EVP route and must not call the
// functions below.
bool rawCompressionAvailable();

// The initial hash values H(0).
Sha1State sha1Initial();
Sha256State sha256Initial();

// out = compress(in, block); in and out may be the same object.
void sha1Compress(const Sha1State& in, const uint8_t* block, Sha1State& out);
void sha256Compress(const Sha256State& in, const uint8_t* block, Sha256State& out);

// compress(in, block), written as the digest bytes (big-endian) at the head
// of `next`: the shape of a final block that holds a digest-sized message
// whose length field the caller has set. SHA-1 writes its 20 bytes, the
// 0x80 that opens the padding and zeros up to byte 32; SHA-256 writes its
// 32 bytes. next may be block itself. These are the rounds of iterated
// hashing and of HMAC after the key block, where the chaining value goes
// straight into the next message.
void sha1CompressToBlock(const Sha1State& in, const uint8_t* block, uint8_t* next);
void sha256CompressToBlock(const Sha256State& in, const uint8_t* block, uint8_t* next);

}  // namespace convert::sha
