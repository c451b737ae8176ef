#include "crypto/pkcs12_kdf.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/sha_compress.h"

namespace convert {
namespace {

constexpr size_t kU = 20;  // SHA-1 output bytes
constexpr size_t kV = 64;  // SHA-1 block bytes
static_assert(kV == sha::kBlockBytes);

// RFC 7292 B.2 steps 2 and 3: the input repeated and cut to the next
// multiple of v bytes (nothing for an empty input).
void appendRepeated(SecureBytes& out, ByteView in) {
  if (in.empty()) {
    return;
  }
  const size_t len = kV * ((in.size() + kV - 1) / kV);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(in[i % in.size()]);
  }
}

// RFC 7292 B.2 step 6C: Ij = (Ij + B + 1) mod 2^(8v), big-endian, where B
// is A repeated to v bytes.
void addBlockPlusOne(SecureBytes& i, const uint8_t* a) {
  for (size_t j = 0; j < i.size(); j += kV) {
    unsigned carry = 1;
    for (size_t k = kV; k-- > 0;) {
      carry += static_cast<unsigned>(i[j + k]) + a[k % kU];
      i[j + k] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
  }
}

// FIPS 180-4 5.1.1: the padding of a message of messageBytes bytes in all,
// written into block from bytesInBlock on.
void padBlock(uint8_t* block, size_t messageBytes, size_t bytesInBlock) {
  std::fill(block + bytesInBlock, block + kV, uint8_t{0});
  block[bytesInBlock] = 0x80;
  const uint64_t bits = static_cast<uint64_t>(messageBytes) * 8;
  for (size_t k = 0; k < 8; ++k) {
    block[kV - 1 - k] = static_cast<uint8_t>(bits >> (8 * k));
  }
}

// One derivation (one ID) in progress.
struct Derivation {
  uint8_t id;
  SecureBytes i;    // S || P, updated after each block
  SecureBytes out;  // A1 || A2 || ..., cut to the output length
  size_t done = 0;
  // The message block of the current round; after the last round its head
  // is Ai.
  alignas(16) std::array<uint8_t, kV> round{};
  ~Derivation() { secureWipe(round.data(), round.size()); }
};

// Ai = SHA-1^r(D || I) for each derivation, on raw compressions: D || I is
// whole blocks, so the first hash ends with a padding-only block, and every
// later round hashes the 20-byte digest in one block whose tail never
// changes. The derivations' rounds alternate: each round waits on the one
// before, and a second chain fills the time the processor would otherwise
// spend waiting.
void hashRounds(std::span<Derivation* const> active, uint32_t rounds) {
  alignas(16) uint8_t block[kV];
  for (Derivation* d : active) {
    const SecureBytes dBlock(kV, d->id);
    sha::Sha1State state;
    sha::sha1Compress(sha::sha1Initial(), dBlock.data(), state);
    for (size_t j = 0; j < d->i.size(); j += kV) {
      sha::sha1Compress(state, d->i.data() + j, state);
    }
    padBlock(block, kV + d->i.size(), 0);
    padBlock(d->round.data(), kU, kU);
    sha::sha1CompressToBlock(state, block, d->round.data());
    secureWipe(&state, sizeof state);
  }
  const sha::Sha1State initial = sha::sha1Initial();
  for (uint32_t r = 1; r < rounds; ++r) {
    for (Derivation* d : active) {
      sha::sha1CompressToBlock(initial, d->round.data(), d->round.data());
    }
  }
}

// The same through EVP digests, for an OpenSSL without the raw compression
// functions.
void hashRoundsThroughEvp(std::span<Derivation* const> active, uint32_t rounds) {
  for (Derivation* d : active) {
    const SecureBytes dBlock(kV, d->id);
    SecureBytes digest = crypto::hash(crypto::Digest::Sha1, {dBlock, d->i});
    for (uint32_t r = 1; r < rounds; ++r) {
      digest = crypto::sha1(digest);
    }
    std::copy(digest.begin(), digest.end(), d->round.begin());
  }
}

// Runs the derivations block by block, all unfinished ones together.
void derive(std::span<Derivation* const> all, uint32_t iterations) {
  const uint32_t rounds = std::max<uint32_t>(iterations, 1);
  const bool raw = sha::rawCompressionAvailable();
  std::vector<Derivation*> active;
  for (;;) {
    active.clear();
    for (Derivation* d : all) {
      if (d->done < d->out.size()) {
        active.push_back(d);
      }
    }
    if (active.empty()) {
      return;
    }
    if (raw) {
      hashRounds(active, rounds);
    } else {
      hashRoundsThroughEvp(active, rounds);
    }
    for (Derivation* d : active) {
      const size_t take = std::min(kU, d->out.size() - d->done);
      std::copy_n(d->round.begin(), take, d->out.begin() + static_cast<std::ptrdiff_t>(d->done));
      d->done += take;
      if (d->done < d->out.size()) {
        addBlockPlusOne(d->i, d->round.data());
      }
    }
  }
}

Derivation start(uint8_t id, ByteView bmpPassword, ByteView salt, size_t outLen) {
  Derivation d{.id = id, .i = {}, .out = SecureBytes(outLen)};
  appendRepeated(d.i, salt);
  appendRepeated(d.i, bmpPassword);
  return d;
}

}  // namespace

SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen) {
  Derivation d = start(id, bmpPassword, salt, outLen);
  Derivation* const all[] = {&d};
  derive(all, iterations);
  return std::move(d.out);
}

Pkcs12KeyAndIv pkcs12DeriveKeyAndIv(ByteView bmpPassword, ByteView salt, uint32_t iterations,
                                    size_t keyLen, size_t ivLen) {
  Derivation key = start(kPkcs12KeyId, bmpPassword, salt, keyLen);
  Derivation iv = start(kPkcs12IvId, bmpPassword, salt, ivLen);
  Derivation* const all[] = {&key, &iv};
  derive(all, iterations);
  return {std::move(key.out), std::move(iv.out)};
}

}  // namespace convert
