// The key derivations and their floor: chains of raw SHA compressions.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform, SHA256_Transform
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include <array>

#include "bench_support.h"
#include "crypto/digest.h"
#include "crypto/kdf.h"

namespace bench {
namespace {

constexpr int kChain = 100000;

// One link per compression: each call depends on the chaining value of the
// previous one, as the rounds of a derivation do.
void floorSha1(benchmark::State& state) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  std::array<uint8_t, 64> block{};
  block[0] = 0x80;
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) {
      SHA1_Transform(&ctx, block.data());
    }
    benchmark::DoNotOptimize(ctx);
  }
  state.counters[kChainCounter] = kChain;
}

void floorSha256(benchmark::State& state) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::array<uint8_t, 64> block{};
  block[0] = 0x80;
  for (auto _ : state) {
    for (int i = 0; i < kChain; ++i) {
      SHA256_Transform(&ctx, block.data());
    }
    benchmark::DoNotOptimize(ctx);
  }
  state.counters[kChainCounter] = kChain;
}

const convert::Bytes kSalt16(16, 0xa5);

// HMAC key blocks (2), then two compressions per round of each output
// block; salt || INT(i) and its padding fit one block.
uint64_t pbkdf2Compressions(size_t digestBytes, size_t outBytes) {
  const uint64_t blocks = (outBytes + digestBytes - 1) / digestBytes;
  return 2 + blocks * 2 * static_cast<uint64_t>(kPbkdf2Iterations);
}

template <convert::crypto::Digest D>
void pbkdf2Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto out =
        convert::crypto::pbkdf2(D, convert::asBytes(kPassword), kSalt16, kPbkdf2Iterations, 32);
    benchmark::DoNotOptimize(out.data());
  }
  const bool sha1 = D == convert::crypto::Digest::Sha1;
  state.counters[sha1 ? kSha1Counter : kSha256Counter] =
      static_cast<double>(pbkdf2Compressions(convert::crypto::digestSize(D), 32));
}

template <convert::crypto::Digest D>
void pbkdf2OpenSsl(benchmark::State& state) {
  const EVP_MD* md = D == convert::crypto::Digest::Sha1 ? EVP_sha1() : EVP_sha256();
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    if (PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt16.data(),
                          static_cast<int>(kSalt16.size()), static_cast<int>(kPbkdf2Iterations), md,
                          static_cast<int>(out.size()), out.data()) != 1) {
      state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// The five derivations of one export: key and IV of the key bag (3DES),
// key and IV of the certificate safe (RC2-40), the MAC key.
struct Derivation {
  uint8_t id;
  int salt;
  uint32_t iterations;
  size_t bytes;
};
constexpr Derivation kExport[] = {
    {convert::crypto::kPkcs12KeyId, 0, kPkcs12Iterations, 24},
    {convert::crypto::kPkcs12IvId, 0, kPkcs12Iterations, 8},
    {convert::crypto::kPkcs12KeyId, 1, kPkcs12Iterations, 5},
    {convert::crypto::kPkcs12IvId, 1, kPkcs12Iterations, 8},
    {convert::crypto::kPkcs12MacId, 2, 1, 20},
};
const convert::Bytes kSalts[] = {convert::Bytes(8, 0x11), convert::Bytes(8, 0x22),
                                 convert::Bytes(8, 0x33)};

// Key and IV of each encryption together, then the MAC key.
void pkcs12Ours(benchmark::State& state) {
  const convert::Bytes password = bmpPassword(kPassword);
  for (auto _ : state) {
    auto keyBag =
        convert::crypto::pkcs12DeriveKeyAndIv(password, kSalts[0], kPkcs12Iterations, 24, 8);
    auto certSafe =
        convert::crypto::pkcs12DeriveKeyAndIv(password, kSalts[1], kPkcs12Iterations, 5, 8);
    auto mac =
        convert::crypto::pkcs12DeriveKey(convert::crypto::kPkcs12MacId, password, kSalts[2], 1, 20);
    benchmark::DoNotOptimize(keyBag.key.data());
    benchmark::DoNotOptimize(certSafe.key.data());
    benchmark::DoNotOptimize(mac.data());
  }
  state.counters[kSha1Counter] = static_cast<double>(pkcs12ExportCompressions(password.size()));
}

// The five derivations one after the other.
void pkcs12OursOneByOne(benchmark::State& state) {
  const convert::Bytes password = bmpPassword(kPassword);
  for (auto _ : state) {
    for (const Derivation& d : kExport) {
      auto out =
          convert::crypto::pkcs12DeriveKey(d.id, password, kSalts[d.salt], d.iterations, d.bytes);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters[kSha1Counter] = static_cast<double>(pkcs12ExportCompressions(password.size()));
}

void pkcs12OpenSsl(benchmark::State& state) {
  convert::Bytes password = bmpPassword(kPassword);
  std::array<convert::Bytes, 3> salts{kSalts[0], kSalts[1], kSalts[2]};
  std::array<uint8_t, 24> out{};
  for (auto _ : state) {
    for (const Derivation& d : kExport) {
      if (PKCS12_key_gen_uni(password.data(), static_cast<int>(password.size()),
                             salts[d.salt].data(), 8, d.id, static_cast<int>(d.iterations),
                             static_cast<int>(d.bytes), out.data(), EVP_sha1()) != 1) {
        state.SkipWithError("PKCS12_key_gen_uni failed");
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
}

using convert::crypto::Digest;
BENCHMARK(floorSha1)->Name("floor/sha1")->Unit(benchmark::kMillisecond);
BENCHMARK(floorSha256)->Name("floor/sha256")->Unit(benchmark::kMillisecond);
BENCHMARK(pbkdf2Ours<Digest::Sha1>)
    ->Name("pbkdf2_hmac_sha1_600k/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbkdf2OpenSsl<Digest::Sha1>)
    ->Name("pbkdf2_hmac_sha1_600k/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbkdf2Ours<Digest::Sha256>)
    ->Name("pbkdf2_hmac_sha256_600k/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pbkdf2OpenSsl<Digest::Sha256>)
    ->Name("pbkdf2_hmac_sha256_600k/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pkcs12Ours)->Name("pkcs12_kdf_export/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(pkcs12OpenSsl)->Name("pkcs12_kdf_export/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(pkcs12OursOneByOne)
    ->Name("pkcs12_kdf_export_one_by_one/ours")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
