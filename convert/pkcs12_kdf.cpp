#include "convert/pkcs12_kdf.h"

#include <algorithm>

#include "convert/crypto.h"
#include "convert/sha_compress.h"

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
void addBlockPlusOne(SecureBytes& i, ByteView a) {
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

// Ai = SHA-1^r(D || I) on raw compressions: D || I is whole blocks, so the
// first hash ends with a padding-only block, and every later round hashes
// the 20-byte digest in one block whose tail never changes.
void hashRounds(const sha::Sha1State& afterD, const SecureBytes& i, uint32_t rounds,
                uint8_t* a) {
  sha::Sha1State state = afterD;
  for (size_t j = 0; j < i.size(); j += kV) {
    sha::sha1Compress(state, i.data() + j, state);
  }
  alignas(16) uint8_t block[kV];
  padBlock(block, kV + i.size(), 0);
  alignas(16) uint8_t round[kV];
  padBlock(round, kU, kU);
  sha::sha1CompressToBlock(state, block, round);
  const sha::Sha1State initial = sha::sha1Initial();
  for (uint32_t r = 1; r < rounds; ++r) {
    sha::sha1CompressToBlock(initial, round, round);
  }
  std::copy_n(round, kU, a);
  secureWipe(round, sizeof round);
  secureWipe(&state, sizeof state);
}

// The same derivation through EVP digests, for an OpenSSL without the raw
// compression functions.
void hashRoundsThroughEvp(uint8_t id, const SecureBytes& i, uint32_t rounds, uint8_t* a) {
  const SecureBytes d(kV, id);
  SecureBytes digest = crypto::hash(crypto::Digest::Sha1, {d, i});
  for (uint32_t r = 1; r < rounds; ++r) {
    digest = crypto::sha1(digest);
  }
  std::copy(digest.begin(), digest.end(), a);
}

}  // namespace

SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen) {
  const uint32_t rounds = std::max<uint32_t>(iterations, 1);
  SecureBytes i;
  appendRepeated(i, salt);
  appendRepeated(i, bmpPassword);

  const bool raw = sha::rawCompressionAvailable();
  sha::Sha1State afterD{};
  if (raw) {
    const SecureBytes d(kV, id);
    sha::sha1Compress(sha::sha1Initial(), d.data(), afterD);
  }

  SecureBytes out(outLen);
  SecureBytes a(kU);
  for (size_t at = 0; at < outLen; at += kU) {
    if (raw) {
      hashRounds(afterD, i, rounds, a.data());
    } else {
      hashRoundsThroughEvp(id, i, rounds, a.data());
    }
    const size_t take = std::min(kU, outLen - at);
    std::copy_n(a.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(at));
    if (at + kU < outLen) {
      addBlockPlusOne(i, a);
    }
  }
  return out;
}

}  // namespace convert
