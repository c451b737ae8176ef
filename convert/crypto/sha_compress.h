// Raw SHA-1 and SHA-256 compression functions (FIPS 180-4, 6.1.2 and 6.2.2),
// and the padded blocks the key derivations feed them. A compression folds
// one 64-byte message block into a chaining value, with no padding and no
// length; PBKDF2 and the PKCS#12 derivation (kdf.h) build their own padded
// blocks on top, to keep precomputed HMAC and hash states between rounds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "crypto/digest.h"

namespace convert::crypto {

inline constexpr size_t kShaBlockBytes = 64;

// Whether the key derivations take the raw route for digest: true for SHA-1
// and SHA-256 when the linked OpenSSL exports SHA1_Transform and
// SHA256_Transform; where it is false they go through OpenSSL's EVP
// interface and must not call the functions below. The one place this
// choice is made.
bool rawCompressionServes(Digest digest);

// Chaining values as host-order words.
using Sha1State = std::array<uint32_t, 5>;
using Sha256State = std::array<uint32_t, 8>;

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

// Each hash as the derivations use it, so that one template serves both.
struct Sha1Compression {
  using State = Sha1State;
  static constexpr size_t kDigestBytes = kSha1Bytes;
  static State initial() { return sha1Initial(); }
  static void compress(const State& in, const uint8_t* block, State& out) {
    sha1Compress(in, block, out);
  }
  static void compressToBlock(const State& in, const uint8_t* block, uint8_t* next) {
    sha1CompressToBlock(in, block, next);
  }
};

struct Sha256Compression {
  using State = Sha256State;
  static constexpr size_t kDigestBytes = kSha256Bytes;
  static State initial() { return sha256Initial(); }
  static void compress(const State& in, const uint8_t* block, State& out) {
    sha256Compress(in, block, out);
  }
  static void compressToBlock(const State& in, const uint8_t* block, uint8_t* next) {
    sha256CompressToBlock(in, block, next);
  }
};

// FIPS 180-4 5.1.1, SHA-1 and SHA-256 alike: appends to msg, whose bytes
// follow prefixBytes already compressed, 0x80, zeros and the length of the
// whole message in bits (64 bits, big-endian), so that msg ends on a block
// boundary. A msg holding whole blocks gets one block of padding alone.
template <class Buffer>
void appendPadding(Buffer& msg, uint64_t prefixBytes) {
  const uint64_t bits = (prefixBytes + msg.size()) * 8;
  msg.push_back(0x80);
  while (msg.size() % kShaBlockBytes != kShaBlockBytes - 8) {
    msg.push_back(0);
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    msg.push_back(static_cast<uint8_t>(bits >> shift));
  }
}

// The last block of a message that ends in one digest of H, behind
// prefixBytes already compressed: the digest at its head, then the padding.
// A round of iterated hashing or of HMAC writes its digest straight into
// the head (H::compressToBlock) and hashes the block again; the padding
// never changes. Wiped when dropped.
template <class H>
struct DigestBlock {
  explicit DigestBlock(uint64_t prefixBytes) {
    SecureBytes padded(H::kDigestBytes, 0);
    appendPadding(padded, prefixBytes);
    std::copy(padded.begin(), padded.end(), bytes.begin());
  }
  DigestBlock(const DigestBlock&) = delete;
  DigestBlock& operator=(const DigestBlock&) = delete;
  ~DigestBlock() { secureWipe(bytes.data(), bytes.size()); }

  uint8_t* data() { return bytes.data(); }

  alignas(16) std::array<uint8_t, kShaBlockBytes> bytes{};
};

}  // namespace convert::crypto
