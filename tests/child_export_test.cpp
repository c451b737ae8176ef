// Whole exports run in a child process (tests/export_child.cpp), for what
// only the process as a whole shows: its peak resident memory, and an
// OpenSSL installation without the legacy module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "der/writer.h"
#include "der_builders.h"
#include "many_extensions.h"
#include "test_support.h"

namespace {

using convert::Bytes;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::writeFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

struct Paths {
  std::string cert = testdata("x509/leaf-rsa2048.pem").string();
  std::string key = testdata("keys/rsa2048.pem").string();
  std::string ca;
  std::string out;
};

// What the child printed: "ok <before kB> <after kB>", or "failure: <text>"
// and then "peak <before kB> <after kB>".
std::string exportInChild(const Paths& p, const std::string& environment = "") {
  std::string output;
  const std::string command = environment + " '" + EXPORT_CHILD + "' '" + p.cert + "' '" + p.key +
                              "' '" + p.ca + "' '" + p.out + "' pw";
  EXPECT_EQ(run(command, &output), 0) << output;
  return output;
}

// Test certificates of every kind the parser reads, repeated to at least
// bytes, as a CA file of many real certificates.
void writeCaFile(const std::filesystem::path& path, size_t bytes) {
  std::string some;
  for (const char* name : {"x509/ca-rsa.pem", "x509/leaf-rsa2048.pem", "x509/rsa3prime.pem",
                           "x509/ec-p256.pem", "x509/ec-p521.pem", "x509/dsa.pem",
                           "x509/ed25519.pem"}) {
    const auto pem = readFile(testdata(name));
    some.append(pem.begin(), pem.end());
  }
  std::string all;
  all.reserve(bytes + some.size());
  while (all.size() < bytes) {
    all += some;
  }
  writeFile(path, all);
}

std::string firstLine(const std::string& output) { return output.substr(0, output.find('\n')); }

// The peak resident memory that one export adds to the process, as a
// multiple of the size of its three input files. The export must succeed,
// or with failure set fail with exactly that text.
double peakOverInput(const Paths& p, const std::string& failure = "") {
  const double inputKb = static_cast<double>(std::filesystem::file_size(p.cert) +
                                             std::filesystem::file_size(p.key) +
                                             std::filesystem::file_size(p.ca)) /
                         1024;
  const std::string output = exportInChild(p);
  std::istringstream result(failure.empty() ? output : output.substr(output.find('\n') + 1));
  std::string word;
  long before = 0;
  long after = 0;
  if (!failure.empty()) {
    EXPECT_EQ(firstLine(output), "failure: " + failure);
  }
  EXPECT_TRUE(result >> word >> before >> after && word == (failure.empty() ? "ok" : "peak"))
      << output;
  const double ratio = static_cast<double>(after - before) / inputKb;
  std::printf("peak %ld kB over %ld kB at start, %.2f x the input\n", after, before, ratio);
  return ratio;
}

// At two sizes of a CA file of many certificates. The read buffer, the
// parsed certificates and the output are each about the size of the input;
// nothing may hold a further copy of the whole.
TEST(ChildExport, PeakMemoryIsAtMostThreeTimesTheInput) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine swamp the figure";
  }
  TempDir dir;
  for (const size_t megabytes : {20, 40}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    Paths p;
    p.ca = (dir / "ca.pem").string();
    p.out = (dir / "out.p12").string();
    writeCaFile(p.ca, megabytes * 1000 * 1000);
    std::printf("%zu MB of CA certificates: ", megabytes);
    EXPECT_LE(peakOverInput(p), 3.0);
  }
}

// The same bound for one CA certificate of two million extensions (a 45 MB
// file): the duplicate-extension check holds four bytes an extension. A
// tree node an extension took 4.5 times the input.
TEST(ChildExport, PeakMemoryOfMillionsOfExtensionsIsAtMostThreeTimesTheInput) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine swamp the figure";
  }
  TempDir dir;
  const Bytes der = testing_support::certificateWithExtensions(
      readFile(testdata("x509/ca-rsa.pem")), 2000000, false);
  writeFile(dir / "ca.der", der);
  Paths p;
  p.ca = (dir / "ca.pem").string();
  p.out = (dir / "out.p12").string();
  std::string output;
  ASSERT_EQ(run("{ echo '-----BEGIN CERTIFICATE-----' && openssl base64 -in '" +
                    (dir / "ca.der").string() + "' && echo '-----END CERTIFICATE-----'; } > '" +
                    p.ca + "'",
                &output),
            0)
      << output;
  std::printf("%ju MB CA certificate: ", std::filesystem::file_size(p.ca) / 1000000);
  EXPECT_LE(peakOverInput(p), 3.0);
}

// The same bound for a CA certificate under millions of RFC 1421 header
// lines of distinct names (a 40 MB file), which are read past: only the two
// headers of legacy PEM encryption are kept. Each kept in a map took 14.5
// times the input.
TEST(ChildExport, PeakMemoryOfMillionsOfHeadersIsAtMostThreeTimesTheInput) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine swamp the figure";
  }
  TempDir dir;
  Paths p;
  p.ca = (dir / "ca.pem").string();
  p.out = (dir / "out.p12").string();
  const auto pem = readFile(testdata("x509/ca-rsa.pem"));
  const std::string certificate(pem.begin(), pem.end());
  const std::string beginLine = "-----BEGIN CERTIFICATE-----\n";
  std::string ca = beginLine;
  ca.reserve(size_t{41} << 20);
  char header[32];
  for (unsigned i = 0; ca.size() < 40 * 1000 * 1000; ++i) {
    ca.append(header, static_cast<size_t>(std::snprintf(header, sizeof header, "%x:\n", i)));
  }
  ca += certificate.substr(beginLine.size());
  writeFile(p.ca, ca);
  std::printf("%ju MB of headers: ", std::filesystem::file_size(p.ca) / 1000000);
  EXPECT_LE(peakOverInput(p), 3.0);
}

// Where OpenSSL cannot load its legacy module (a trimmed installation; the
// Windows build has the provider built in) every export fails the same way,
// whatever else is wrong, and nothing is written.
TEST(ChildExport, WithoutTheLegacyProviderEveryExportFailsWithOneText) {
  TempDir emptyModules;
  TempDir dir;
  Paths whole;
  whole.ca = testdata("x509/ca-rsa.pem").string();
  whole.out = (dir / "out.p12").string();
  Paths missingCert = whole;
  missingCert.cert = (dir / "missing.pem").string();
  for (const Paths& p : {whole, missingCert}) {
    EXPECT_EQ(firstLine(exportInChild(p, "OPENSSL_MODULES='" + emptyModules.path().string() + "'")),
              "failure: crypto: the OpenSSL legacy provider (RC2, DES) could not be loaded");
    EXPECT_FALSE(std::filesystem::exists(whole.out));
  }
  // The same export in an ordinary environment succeeds.
  EXPECT_EQ(exportInChild(whole).substr(0, 3), "ok ");
}

// Three times the input at most for an RSA key of two million further
// "primes" of 3 (a 30 MB file) behind a 16,384-bit modulus, refused by
// their count before any arithmetic. A list of their fields and a number
// for each took 12.6 times the input (19 times at 250 MB) before the
// product of the primes refused the key.
TEST(ChildExport, PeakMemoryOfMillionsOfRsaPrimesIsAtMostThreeTimesTheInput) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine swamp the figure";
  }
  using convert::der::integer;
  using testing_support::seq;
  TempDir dir;
  // n = 3 (2^16382 + 1): 16,384 bits.
  Bytes p(2048, 0x00);
  p.front() = 0x40;
  p.back() = 0x01;
  Bytes n(2048, 0x00);
  n.front() = 0xC0;
  n.back() = 0x03;
  const Bytes info = seq({integer(3), integer(1), integer(1)});
  Bytes infos;
  infos.reserve(info.size() * 2000000);
  for (int i = 0; i < 2000000; ++i) {
    infos.insert(infos.end(), info.begin(), info.end());
  }
  // version 1, n, e = 3, d = p, the primes p and 3, three CRT values of 1,
  // and the further primes.
  const Bytes key = seq({integer(1), integer(n), integer(3), integer(p), integer(p), integer(3),
                         integer(1), integer(1), integer(1), seq({infos})});
  writeFile(dir / "key.der", key);
  Paths paths;
  paths.key = (dir / "key.pem").string();
  paths.ca = testdata("x509/ca-rsa.pem").string();
  paths.out = (dir / "out.p12").string();
  std::string output;
  ASSERT_EQ(run("{ echo '-----BEGIN RSA PRIVATE KEY-----' && openssl base64 -in '" +
                    (dir / "key.der").string() +
                    "' && echo '-----END RSA PRIVATE KEY-----'; } > '" + paths.key + "'",
                &output),
            0)
      << output;
  std::printf("%ju MB RSA key: ", std::filesystem::file_size(paths.key) / 1000000);
  EXPECT_LE(
      peakOverInput(paths, "rsa key check: primes too many or too long to multiply to the modulus"),
      3.0);
  EXPECT_FALSE(std::filesystem::exists(paths.out));
}

}  // namespace
