#include "convert/pkcs12_kdf.h"

#include <algorithm>

#include "convert/crypto.h"

namespace convert {
namespace {

constexpr size_t kU = 20;  // SHA-1 output bytes
constexpr size_t kV = 64;  // SHA-1 block bytes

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

// RFC 7292 B.2 step 6C: Ij = (Ij + B + 1) mod 2^(8v), big-endian.
void addBlockPlusOne(uint8_t* ij, const uint8_t* b) {
  unsigned carry = 1;
  for (size_t k = kV; k-- > 0;) {
    carry += static_cast<unsigned>(ij[k]) + b[k];
    ij[k] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

}  // namespace

SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen) {
  const uint32_t rounds = std::max<uint32_t>(iterations, 1);
  const SecureBytes d(kV, id);
  SecureBytes i;
  appendRepeated(i, salt);
  appendRepeated(i, bmpPassword);

  SecureBytes out;
  out.reserve(outLen);
  SecureBytes b(kV);
  while (out.size() < outLen) {
    SecureBytes a = crypto::hash(crypto::Digest::Sha1, {d, i});
    for (uint32_t r = 1; r < rounds; ++r) {
      a = crypto::sha1(a);
    }
    const size_t take = std::min(kU, outLen - out.size());
    out.insert(out.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(take));
    if (out.size() == outLen) {
      break;
    }
    for (size_t k = 0; k < kV; ++k) {
      b[k] = a[k % kU];
    }
    for (size_t j = 0; j < i.size(); j += kV) {
      addBlockPlusOne(i.data() + j, b.data());
    }
  }
  return out;
}

}  // namespace convert
