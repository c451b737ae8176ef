/*
 * Derives key bytes from a password and salt with PBKDF2 over HMAC-SHA-1 or HMAC-SHA-256, calling
 * the compression functions directly. The digest picks a hash policy struct, which the templates
 * use for state type, digest size and compression. The password is absorbed once into two HMAC
 * states, which must be filled before the first output block is derived and are then only read.
 * Each output block starts from those states, so a round after the first costs two compressions
 * instead of four.
 */
#include "convert/pbkdf2.h"

#include <algorithm>
#include <cstring>

#include "convert/convert.h"
#include "convert/sha_compress.h"

namespace convert {
namespace {

using sha::kBlockBytes;

struct Sha1 {
  using State = sha::Sha1State;
  static constexpr size_t kDigestBytes = 20;
  static constexpr crypto::Digest kDigest = crypto::Digest::Sha1;
  static State initial() { return sha::sha1Initial(); }
  static void compress(const State& in, const uint8_t* block, State& out) {
    sha::sha1Compress(in, block, out);
  }
};

struct Sha256 {
  using State = sha::Sha256State;
  static constexpr size_t kDigestBytes = 32;
  static constexpr crypto::Digest kDigest = crypto::Digest::Sha256;
  static State initial() { return sha::sha256Initial(); }
  static void compress(const State& in, const uint8_t* block, State& out) {
    sha::sha256Compress(in, block, out);
  }
};

void storeBigEndian32(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

// The digest bytes of a final chaining value (FIPS 180-4, 6.1.2 step 4).
template <class State>
void storeState(const State& state, uint8_t* p) {
  for (const uint32_t w : state) {
    storeBigEndian32(w, p);
    p += 4;
  }
}

// FIPS 180-4 5.1.1: appends 0x80, zeros and the 64-bit bit length of a
// message whose first prefixBytes were already compressed.
template <class Buffer>
void appendPadding(Buffer& msg, uint64_t prefixBytes) {
  // The length must be taken before the first push_back changes msg.size(). A 20-byte digest
  // behind one 64-byte key block gives (64 + 20) * 8 = 672 bits.
  const uint64_t bits = (prefixBytes + msg.size()) * 8;
  msg.push_back(0x80);
  // Looking at msg alone is enough because the prefix is a whole number of blocks. A 55-byte
  // message still fits one block, while 56 bytes spill into a second.
  while (msg.size() % kBlockBytes != kBlockBytes - 8) {
    msg.push_back(0);
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    msg.push_back(static_cast<uint8_t>(bits >> shift));
  }
}

template <class H>
struct HmacStates {
  typename H::State inner;
  typename H::State outer;
  // The two states stand in for the password when computing HMACs, so they are wiped on every
  // exit, exceptions included.
  ~HmacStates() { secureWipe(this, sizeof *this); }
};

// RFC 2104: the states after the K xor ipad and K xor opad blocks.
template <class H>
void keyHmac(ByteView password, HmacStates<H>& states) {
  SecureBytes key(kBlockBytes, 0);
  // A password of exactly 64 bytes is used as it is; from 65 bytes on its digest takes its place.
  // The zero-filled buffer supplies the padding in both cases.
  if (password.size() > kBlockBytes) {
    const SecureBytes digest = crypto::hash(H::kDigest, {password});
    std::copy(digest.begin(), digest.end(), key.begin());
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  SecureBytes pad(kBlockBytes);
  for (size_t i = 0; i < kBlockBytes; ++i) {
    pad[i] = key[i] ^ 0x36;
  }
  H::compress(H::initial(), pad.data(), states.inner);
  for (size_t i = 0; i < kBlockBytes; ++i) {
    pad[i] = key[i] ^ 0x5c;
  }
  H::compress(H::initial(), pad.data(), states.outer);
}

// T_i = U_1 xor ... xor U_c (RFC 8018, 5.2 step 3). Both HMAC passes of a
// round after the first hash a digest-sized message behind one key block,
// so they share one padded block whose first bytes are rewritten.
template <class H>
void deriveBlock(const HmacStates<H>& hmac, ByteView salt, uint32_t index, uint64_t iterations,
                 uint8_t* out, size_t outBytes) {
  using State = typename H::State;
  Bytes first(salt.begin(), salt.end());
  for (int shift = 24; shift >= 0; shift -= 8) {
    first.push_back(static_cast<uint8_t>(index >> shift));
  }
  appendPadding(first, kBlockBytes);

  SecureBytes round;
  round.resize(H::kDigestBytes);
  // With its padding, round is exactly one block. Later storeState calls overwrite only the digest
  // bytes in front, so the padding stays valid for all rounds.
  appendPadding(round, kBlockBytes);

  State state = hmac.inner;
  for (size_t at = 0; at < first.size(); at += kBlockBytes) {
    // The same object is input and output here, so compress has to tolerate that aliasing.
    H::compress(state, first.data() + at, state);
  }
  State u;
  storeState(state, round.data());
  H::compress(hmac.outer, round.data(), u);
  State t = u;
  // Starts at 1 because U_1 is already in t.
  for (uint64_t j = 1; j < iterations; ++j) {
    storeState(u, round.data());
    H::compress(hmac.inner, round.data(), state);
    storeState(state, round.data());
    H::compress(hmac.outer, round.data(), u);
    for (size_t w = 0; w < t.size(); ++w) {
      t[w] ^= u[w];
    }
  }
  storeState(t, round.data());
  std::memcpy(out, round.data(), outBytes);
  secureWipe(&state, sizeof state);
  secureWipe(&u, sizeof u);
  secureWipe(&t, sizeof t);
}

template <class H>
SecureBytes derive(ByteView password, ByteView salt, uint64_t iterations, size_t outLen) {
  constexpr uint64_t kMaxBlocks = 0xffffffffu;  // RFC 8018, 5.2 step 1
  // The 64-bit product cannot overflow, and the bound keeps the 32-bit block index from repeating.
  if (outLen > kMaxBlocks * H::kDigestBytes) {
    throw ConversionError("crypto: PBKDF2 arguments out of range");
  }
  HmacStates<H> hmac;
  keyHmac(password, hmac);
  SecureBytes out(outLen);
  uint32_t index = 1;
  // For 50 bytes with SHA-256, block 1 fills 32 bytes and block 2 gives its first 18.
  for (size_t at = 0; at < outLen; at += H::kDigestBytes, ++index) {
    deriveBlock(hmac, salt, index, iterations, out.data() + at,
                std::min(H::kDigestBytes, outLen - at));
  }
  return out;
}

}  // namespace

SecureBytes pbkdf2HmacSha(crypto::Digest prf, ByteView password, ByteView salt,
                          uint64_t iterations, size_t outLen) {
  switch (prf) {
    case crypto::Digest::Sha1:
      return derive<Sha1>(password, salt, iterations, outLen);
    case crypto::Digest::Sha256:
      return derive<Sha256>(password, salt, iterations, outLen);
    case crypto::Digest::Md5:
      break;
  }
  throw ConversionError("crypto: PBKDF2 supports only HMAC-SHA-1 and HMAC-SHA-256 here");
}

}  // namespace convert
