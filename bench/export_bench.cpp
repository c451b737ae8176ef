// One whole export: encodeP12 against PKCS12_create + i2d_PKCS12 with the
// same algorithms and counts, and convertPEMtoP12 from files against the
// same steps done with OpenSSL's PEM readers.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "convert.h"
#include "keys/key_dispatch.h"
#include "pem/pem.h"
#include "pkcs12/pkcs12.h"
#include "platform/platform.h"
#include "x509/certificate.h"

namespace bench {
namespace {

// The password of the encrypted key; the plain cases use it too, so every
// export derives its keys from the same 28-byte BMPString.
constexpr const char* kFilePassword = "pfxpack-bench";

struct Case {
  const char* cert;
  const char* key;
};
const Case kRsa{"rsa2048.crt", "rsa2048.key"};
const Case kP256{"p256.crt", "p256.key"};
const Case kRsaPbkdf2{"rsa2048.crt", "rsa2048-pbkdf2-600k.key"};
const char* const kCa = "ca.pem";

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const noexcept { F(p); }
};
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using P12 = std::unique_ptr<PKCS12, Free<PKCS12, PKCS12_free>>;
void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509Stack = std::unique_ptr<STACK_OF(X509), Free<STACK_OF(X509), freeX509Stack>>;

// Our parsed inputs.
struct Ours {
  convert::keys::PrivateKey key;
  convert::x509::Certificate leaf;
  std::vector<convert::x509::Certificate> cas;
};

std::vector<convert::x509::Certificate> readCertificates(const std::string& path) {
  const convert::SecureBytes file = convert::platform::readWholeFile(path);
  std::vector<convert::x509::Certificate> out;
  convert::ByteView rest = file;
  while (auto found = convert::pem::nextPEMBlock(rest)) {
    out.push_back(convert::x509::parseCertificate(found->block.bytes));
    rest = found->rest;
  }
  return out;
}

Ours readOurs(const Case& c) {
  const convert::SecureBytes keyFile = convert::platform::readWholeFile(dataPath(c.key));
  const std::optional<convert::pem::PemBlock> block = convert::keys::firstKeyBlock(keyFile);
  return Ours{convert::keys::dispatchKey(keyFile, *block, convert::asBytes(kFilePassword)),
              readCertificates(dataPath(c.cert)).at(0), readCertificates(dataPath(kCa))};
}

// OpenSSL's parsed inputs.
struct Theirs {
  Pkey key;
  X509Ptr leaf;
  X509Stack cas;
};

Theirs readTheirs(const std::string& certPath, const std::string& keyPath,
                  const std::string& caPath) {
  Theirs t;
  Bio keyBio(BIO_new_file(keyPath.c_str(), "r"));
  t.key.reset(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>(kFilePassword)));
  Bio certBio(BIO_new_file(certPath.c_str(), "r"));
  t.leaf.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  t.cas.reset(sk_X509_new_null());
  Bio caBio(BIO_new_file(caPath.c_str(), "r"));
  while (X509* ca = PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(t.cas.get(), ca);
  }
  ERR_clear_error();  // the end of the CA file
  return t;
}

// The fixed profile: 3DES key bag, RC2-40 certificate safe, 2048 rounds,
// HMAC-SHA1 with one round.
P12 createTheirs(const Theirs& t) {
  return P12(PKCS12_create(kFilePassword, nullptr, t.key.get(), t.leaf.get(), t.cas.get(),
                           NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                           static_cast<int>(kPkcs12Iterations), 1, 0));
}

uint64_t exportCompressions() {
  return pkcs12ExportCompressions(bmpPassword(kFilePassword).size());
}

void encodeOurs(benchmark::State& state, const Case& c) {
  const Ours in = readOurs(c);
  for (auto _ : state) {
    convert::Bytes pfx = convert::pkcs12::encodeP12(convert::platform::secureRandom, in.key,
                                                    in.leaf, in.cas, kFilePassword);
    benchmark::DoNotOptimize(pfx.data());
  }
  state.counters[kSha1Counter] = static_cast<double>(exportCompressions());
}

void encodeTheirs(benchmark::State& state, const Case& c) {
  const Theirs in = readTheirs(dataPath(c.cert), dataPath(c.key), dataPath(kCa));
  for (auto _ : state) {
    P12 p12 = createTheirs(in);
    unsigned char* der = nullptr;
    const int len = p12 ? i2d_PKCS12(p12.get(), &der) : -1;
    if (len <= 0) {
      state.SkipWithError("PKCS12_create or i2d_PKCS12 failed");
      break;
    }
    benchmark::DoNotOptimize(der);
    OPENSSL_free(der);
  }
}

std::string outputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / ("pfxpack-bench-" + std::string(name) + ".p12"))
      .string();
}

void convertOurs(benchmark::State& state, const Case& c, const char* name, uint64_t sha256) {
  const std::string out = outputPath(name);
  for (auto _ : state) {
    convert::convertPEMtoP12(dataPath(c.cert), dataPath(c.key), dataPath(kCa), out, kFilePassword);
  }
  std::filesystem::remove(out);
  state.counters[kSha1Counter] = static_cast<double>(exportCompressions());
  if (sha256 != 0) {
    state.counters[kSha256Counter] = static_cast<double>(sha256);
  }
}

void convertTheirs(benchmark::State& state, const Case& c, const char* name) {
  const std::string out = outputPath(name);
  for (auto _ : state) {
    const Theirs in = readTheirs(dataPath(c.cert), dataPath(c.key), dataPath(kCa));
    P12 p12 = in.key && in.leaf ? createTheirs(in) : nullptr;
    Bio file(BIO_new_file(out.c_str(), "wb"));
    if (!p12 || !file || i2d_PKCS12_bio(file.get(), p12.get()) != 1) {
      state.SkipWithError("OpenSSL conversion failed");
      break;
    }
  }
  std::filesystem::remove(out);
}

// PBKDF2-HMAC-SHA256, one 32-byte block for AES-256: the key blocks and
// two compressions per round.
constexpr uint64_t kPbkdf2Sha256Compressions = 2 + 2 * 600000;

BENCHMARK_CAPTURE(encodeOurs, rsa2048, kRsa)
    ->Name("encodeP12_rsa2048/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeTheirs, rsa2048, kRsa)
    ->Name("encodeP12_rsa2048/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeOurs, p256, kP256)
    ->Name("encodeP12_p256/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeTheirs, p256, kP256)
    ->Name("encodeP12_p256/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertOurs, rsa2048, kRsa, "rsa", 0)
    ->Name("convertPEMtoP12_rsa2048/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertTheirs, rsa2048, kRsa, "rsa-openssl")
    ->Name("convertPEMtoP12_rsa2048/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertOurs, p256, kP256, "p256", 0)
    ->Name("convertPEMtoP12_p256/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertTheirs, p256, kP256, "p256-openssl")
    ->Name("convertPEMtoP12_p256/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertOurs, pkcs8_600k, kRsaPbkdf2, "pkcs8", kPbkdf2Sha256Compressions)
    ->Name("convertPEMtoP12_pkcs8_sha256_600k/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertTheirs, pkcs8_600k, kRsaPbkdf2, "pkcs8-openssl")
    ->Name("convertPEMtoP12_pkcs8_sha256_600k/openssl")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
