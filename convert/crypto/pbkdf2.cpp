// PBKDF2 (RFC 8018, 5.2): the choice of route, the raw route on the SHA
// compressions, and OpenSSL's PKCS5_PBKDF2_HMAC for the other digests.
#include "crypto/kdf.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "conversion_error.h"
#include "crypto/digest_evp.h"
#include "crypto/openssl_call.h"
#include "crypto/sha_compress.h"

namespace convert::crypto {
namespace {

// H(message) on the raw compression: the digest of an HMAC key longer than
// a block (RFC 2104).
template <class H>
SecureBytes digestOf(ByteView message) {
  SecureBytes msg(message.begin(), message.end());
  appendPadding(msg, 0);
  typename H::State state = H::initial();
  for (size_t at = 0; at < msg.size(); at += kShaBlockBytes) {
    H::compress(state, msg.data() + at, state);
  }
  SecureBytes digest;
  for (const uint32_t word : state) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      digest.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
  return digest;
}

template <class H>
struct HmacStates {
  typename H::State inner;
  typename H::State outer;
  ~HmacStates() { secureWipe(this, sizeof *this); }
};

// RFC 2104: the states after the K xor ipad and K xor opad blocks.
template <class H>
void keyHmac(ByteView password, HmacStates<H>& states) {
  SecureBytes key(kShaBlockBytes, 0);
  if (password.size() > kShaBlockBytes) {
    const SecureBytes digest = digestOf<H>(password);
    std::copy(digest.begin(), digest.end(), key.begin());
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  SecureBytes pad(kShaBlockBytes);
  for (size_t i = 0; i < kShaBlockBytes; ++i) {
    pad[i] = key[i] ^ 0x36;
  }
  H::compress(H::initial(), pad.data(), states.inner);
  for (size_t i = 0; i < kShaBlockBytes; ++i) {
    pad[i] = key[i] ^ 0x5c;
  }
  H::compress(H::initial(), pad.data(), states.outer);
}

// One output block T_i = U_1 xor ... xor U_c (RFC 8018, 5.2 step 3) in the
// making. After the first, both HMAC passes of a round hash a digest-sized
// message behind the key block, so one padded block carries U_j from pass
// to pass and only its head is rewritten.
template <class H>
struct Lane {
  DigestBlock<H> round{kShaBlockBytes};
  alignas(16) uint8_t t[H::kDigestBytes];
  ~Lane() { secureWipe(t, sizeof t); }
};

// U_1 = PRF(P, S || INT(i)) into lane.round and lane.t.
template <class H>
void firstRound(const HmacStates<H>& hmac, ByteView salt, uint32_t index, Lane<H>& lane) {
  Bytes first(salt.begin(), salt.end());
  for (int shift = 24; shift >= 0; shift -= 8) {
    first.push_back(static_cast<uint8_t>(index >> shift));
  }
  appendPadding(first, kShaBlockBytes);

  typename H::State state = hmac.inner;
  const size_t last = first.size() - kShaBlockBytes;
  for (size_t at = 0; at < last; at += kShaBlockBytes) {
    H::compress(state, first.data() + at, state);
  }
  H::compressToBlock(state, first.data() + last, lane.round.data());
  H::compressToBlock(hmac.outer, lane.round.data(), lane.round.data());
  std::memcpy(lane.t, lane.round.data(), H::kDigestBytes);
  secureWipe(&state, sizeof state);
}

// Rounds 2 to c of N independent blocks in lockstep: each round of one
// block waits on the one before, so a second block fills the time the
// processor would otherwise spend waiting.
template <class H, size_t N>
void laterRounds(const HmacStates<H>& hmac, uint64_t iterations, Lane<H> (&lanes)[N]) {
  for (uint64_t j = 1; j < iterations; ++j) {
    for (Lane<H>& lane : lanes) {
      H::compressToBlock(hmac.inner, lane.round.data(), lane.round.data());
    }
    for (Lane<H>& lane : lanes) {
      H::compressToBlock(hmac.outer, lane.round.data(), lane.round.data());
    }
    for (Lane<H>& lane : lanes) {
      for (size_t k = 0; k < H::kDigestBytes; ++k) {
        lane.t[k] ^= lane.round.data()[k];
      }
    }
  }
}

template <class H, size_t N>
void deriveBlocks(const HmacStates<H>& hmac, ByteView salt, uint32_t firstIndex,
                  uint64_t iterations, uint8_t* out, size_t outBytes) {
  Lane<H> lanes[N];
  for (size_t n = 0; n < N; ++n) {
    firstRound(hmac, salt, firstIndex + static_cast<uint32_t>(n), lanes[n]);
  }
  laterRounds(hmac, iterations, lanes);
  for (size_t n = 0; n < N && outBytes > 0; ++n) {
    const size_t take = std::min(H::kDigestBytes, outBytes);
    std::memcpy(out, lanes[n].t, take);
    out += take;
    outBytes -= take;
  }
}

template <class H>
SecureBytes derive(ByteView password, ByteView salt, uint64_t iterations, size_t outLen) {
  constexpr uint64_t kMaxBlocks = 0xffffffffu;  // RFC 8018, 5.2 step 1
  if (outLen > kMaxBlocks * H::kDigestBytes) {
    throw ConversionError("crypto: PBKDF2 arguments out of range");
  }
  HmacStates<H> hmac;
  keyHmac(password, hmac);
  SecureBytes out(outLen);
  uint32_t index = 1;
  for (size_t at = 0; at < outLen;) {
    const size_t left = outLen - at;
    if (left > H::kDigestBytes) {
      deriveBlocks<H, 2>(hmac, salt, index, iterations, out.data() + at, left);
      index += 2;
      at += std::min(left, 2 * H::kDigestBytes);
    } else {
      deriveBlocks<H, 1>(hmac, salt, index, iterations, out.data() + at, left);
      index += 1;
      at += left;
    }
  }
  return out;
}

// The route through OpenSSL: a count of 1 or less computes only U1 of each
// block; a count, password, salt or outLen beyond INT_MAX throws "crypto:
// PBKDF2 arguments out of range".
SecureBytes throughEvp(Digest prf, ByteView password, ByteView salt, int64_t iterations,
                       size_t outLen) {
  const int count = iterations < 1 ? 1 : intLength(static_cast<size_t>(iterations), "PBKDF2");
  const int passwordLength = intLength(password.size(), "PBKDF2");
  const int saltLength = intLength(salt.size(), "PBKDF2");
  const int outLength = intLength(outLen, "PBKDF2");
  SecureBytes out(outLen);
  static const char kEmpty = 0;
  ERR_clear_error();
  check(PKCS5_PBKDF2_HMAC(password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data()),
                          passwordLength, salt.data(), saltLength, count, evpDigest(prf), outLength,
                          out.data()),
        "PKCS5_PBKDF2_HMAC");
  return out;
}

}  // namespace

SecureBytes pbkdf2(Digest prf, ByteView password, ByteView salt, int64_t iterations,
                   size_t outLen) {
  // The raw route runs at about a third of the time of PKCS5_PBKDF2_HMAC
  // and with no bound on the count.
  if (rawCompressionServes(prf)) {
    const uint64_t count = iterations < 1 ? 1 : static_cast<uint64_t>(iterations);
    return pbkdf2HmacSha(prf, password, salt, count, outLen);
  }
  return throughEvp(prf, password, salt, iterations, outLen);
}

SecureBytes pbkdf2HmacSha(Digest prf, ByteView password, ByteView salt, uint64_t iterations,
                          size_t outLen) {
  switch (prf) {
    case Digest::Sha1:
      return derive<Sha1Compression>(password, salt, iterations, outLen);
    case Digest::Sha256:
      return derive<Sha256Compression>(password, salt, iterations, outLen);
    default:
      break;
  }
  throw ConversionError("crypto: PBKDF2 supports only HMAC-SHA-1 and HMAC-SHA-256 here");
}

}  // namespace convert::crypto
