// The PKCS#12 key derivation (RFC 7292, Appendix B.2) with SHA-1.
#include "crypto/kdf.h"

#include <algorithm>
#include <span>
#include <vector>

#include "crypto/digest.h"
#include "crypto/sha_compress.h"

namespace convert::crypto {
namespace {

using H = Sha1Compression;
constexpr size_t kU = kSha1Bytes;      // u: SHA-1 output bytes
constexpr size_t kV = kShaBlockBytes;  // v: SHA-1 block bytes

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

// One derivation (one ID) in progress.
struct Derivation {
  uint8_t id;
  SecureBytes i;    // S || P, updated after each block
  SecureBytes out;  // A1 || A2 || ..., cut to the output length
  size_t done = 0;
  // The message block of every round after the first, which hashes the
  // 20-byte digest alone; after the last round its head is Ai.
  DigestBlock<H> round{0};
};

// Ai = SHA-1^r(D || I) for each derivation, on raw compressions: D || I is
// whole blocks, so the first hash ends with a padding-only block, and every
// later round hashes the 20-byte digest in one block whose tail never
// changes. The derivations' rounds alternate: each round waits on the one
// before, and a second chain fills the time the processor would otherwise
// spend waiting.
void hashRounds(std::span<Derivation* const> active, uint32_t rounds) {
  for (Derivation* d : active) {
    const SecureBytes dBlock(kV, d->id);
    H::State state;
    H::compress(H::initial(), dBlock.data(), state);
    for (size_t j = 0; j < d->i.size(); j += kV) {
      H::compress(state, d->i.data() + j, state);
    }
    SecureBytes padding;
    appendPadding(padding, kV + d->i.size());
    H::compressToBlock(state, padding.data(), d->round.data());
    secureWipe(&state, sizeof state);
  }
  const H::State initial = H::initial();
  for (uint32_t r = 1; r < rounds; ++r) {
    for (Derivation* d : active) {
      H::compressToBlock(initial, d->round.data(), d->round.data());
    }
  }
}

// The same through EVP digests, for an OpenSSL without the raw compression
// functions.
void hashRoundsThroughEvp(std::span<Derivation* const> active, uint32_t rounds) {
  for (Derivation* d : active) {
    const SecureBytes dBlock(kV, d->id);
    SecureBytes digest = hash(Digest::Sha1, {dBlock, d->i});
    for (uint32_t r = 1; r < rounds; ++r) {
      digest = sha1(digest);
    }
    std::copy(digest.begin(), digest.end(), d->round.bytes.begin());
  }
}

// Runs the derivations block by block, all unfinished ones together.
void derive(std::span<Derivation* const> all, uint32_t iterations) {
  const uint32_t rounds = std::max<uint32_t>(iterations, 1);
  const auto hashAll = rawCompressionServes(Digest::Sha1) ? hashRounds : hashRoundsThroughEvp;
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
    hashAll(active, rounds);
    for (Derivation* d : active) {
      const size_t take = std::min(kU, d->out.size() - d->done);
      std::copy_n(d->round.bytes.begin(), take,
                  d->out.begin() + static_cast<std::ptrdiff_t>(d->done));
      d->done += take;
      if (d->done < d->out.size()) {
        addBlockPlusOne(d->i, d->round.data());
      }
    }
  }
}

// RFC 7292 B.2 steps 1 to 4: D is the purpose byte repeated (built per
// block), I the salt and the password each repeated to whole blocks.
void start(Derivation& d, ByteView bmpPassword, ByteView salt) {
  appendRepeated(d.i, salt);
  appendRepeated(d.i, bmpPassword);
}

}  // namespace

SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen) {
  Derivation d{.id = id, .i = {}, .out = SecureBytes(outLen)};
  start(d, bmpPassword, salt);
  Derivation* const all[] = {&d};
  derive(all, iterations);
  return std::move(d.out);
}

Pkcs12KeyAndIv pkcs12DeriveKeyAndIv(ByteView bmpPassword, ByteView salt, uint32_t iterations,
                                    size_t keyLen, size_t ivLen) {
  Derivation key{.id = kPkcs12KeyId, .i = {}, .out = SecureBytes(keyLen)};
  Derivation iv{.id = kPkcs12IvId, .i = {}, .out = SecureBytes(ivLen)};
  start(key, bmpPassword, salt);
  start(iv, bmpPassword, salt);
  Derivation* const all[] = {&key, &iv};
  derive(all, iterations);
  return {std::move(key.out), std::move(iv.out)};
}

}  // namespace convert::crypto
