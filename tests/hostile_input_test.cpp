// Damaged and crafted inputs of extreme shape: each must end promptly with a
// result or a ConversionError carrying a clear text, never a crash or hang.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <string>
#include <vector>

#include "convert.h"
#include "der/writer.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"
#include "many_extensions.h"
#include "pem/pem.h"
#include "test_support.h"
#include "x509/certificate.h"

namespace convert {
namespace {

using testing_support::certificateWithExtensions;
using testing_support::expectFailure;
using testing_support::expectOutcome;
using testing_support::failureOf;
using testing_support::fromHex;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::writeFile;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The DER header of an element with a contents length of n.
Bytes header(uint8_t tag, size_t n) {
  Bytes h = {tag};
  if (n < 0x80) {
    h.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v != 0; v >>= 8) {
      len.insert(len.begin(), static_cast<uint8_t>(v));
    }
    h.push_back(static_cast<uint8_t>(0x80 | len.size()));
    h.insert(h.end(), len.begin(), len.end());
  }
  return h;
}

TEST(HostileInput, DeeplyNestedCertificateIsRefused) {
  // 20,000 SEQUENCEs, each holding the next.
  Bytes der;
  for (int i = 0; i < 20000; ++i) {
    Bytes h = header(0x30, der.size());
    der.insert(der.begin(), h.begin(), h.end());
  }
  expectFailure([&] { x509::parseCertificate(der); },
                "asn1: structure error: tags don't match (expected 0x02, found 0x30)");
}

TEST(HostileInput, HugeLengthFieldsAreRefused) {
  const char kTruncated[] = "asn1: syntax error: data truncated";
  const struct {
    const char* hex;
    const char* certificate;
    const char* pkcs8;
  } cases[] = {
      {"30 84 ff ff ff ff 02 01 00", kTruncated, kTruncated},
      {"30 84 7f ff ff ff", kTruncated, kTruncated},
      {"30 88 00 00 00 00 00 00 00 03 02 01 00", "asn1: syntax error: length too large",
       "asn1: syntax error: length too large"},
      // PKCS#8 expects its version INTEGER where the inner SEQUENCE stands.
      {"30 03 30 84 ff ff ff ff", kTruncated,
       "asn1: structure error: tags don't match (expected 0x02, found 0x30)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes der = fromHex(c.hex);
    expectFailure([&] { x509::parseCertificate(der); }, c.certificate);
    expectFailure([&] { keys::readPKCS8Key(der); }, c.pkcs8);
  }
}

class HostileConversion : public ::testing::Test {
 protected:
  void convertWithCa(const std::string& ca) {
    writeFile(dir_ / "ca.pem", ca);
    convertPEMtoP12(testdata("x509/leaf-rsa2048.pem").string(),
                    testdata("keys/rsa2048.pem").string(), (dir_ / "ca.pem").string(),
                    (dir_ / "out.p12").string(), "pw");
  }
  uintmax_t outputSize() { return std::filesystem::file_size(dir_ / "out.p12"); }

  TempDir dir_;
};

// 100,000 certificates cost no more than their bytes; the Linux build proves
// that bound. The Windows build runs the same path with 10,000: under Wine,
// 100,000 take minutes of CPU (against 1.2 s for 10,000) in Wine's own
// RtlAllocateHeap, which walks a free list as long as the blocks alive, a
// cost that Windows' heap does not have.
#ifdef _WIN32
constexpr int kManyCertificates = 10000;
#else
constexpr int kManyCertificates = 100000;
#endif

TEST_F(HostileConversion, ManyCertificatesInTheCaFile) {
  const std::string cert = text(readFile(testdata("x509/ca-rsa.pem")));
  std::string ca;
  ca.reserve(cert.size() * kManyCertificates);
  for (int i = 0; i < kManyCertificates; ++i) {
    ca += cert;
  }
  convertWithCa(ca);
  EXPECT_GT(outputSize(), uintmax_t{kManyCertificates} * 700);
}

// Many broken blocks: each must cost no more than its own bytes. The CA
// file is refused at the first, which would lose a certificate.
TEST_F(HostileConversion, HundredThousandBrokenBlocksInTheCaFile) {
  const std::string begin = "-----BEGIN CERTIFICATE-----\nMIIB\n";
  const std::string path = (dir_ / "ca.pem").string();
  const struct {
    const char* name;
    const char* tail;
    std::string expected;
  } cases[] = {
      {"no END line at all", "", "pem: " + path + ", line 1: no END line for this BEGIN line"},
      {"one END line of another type", "-----END SOMETHING ELSE-----\n",
       "pem: " + path + ", line 1: no END line for this BEGIN line"},
      // Only the last block is whole; the one before it lacks its END line.
      {"one END line of the same type", "-----END CERTIFICATE-----\n",
       "pem: " + path + ", line 1: no END line for this BEGIN line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ca;
    for (int i = 0; i < 100000; ++i) {
      ca += begin;
    }
    ca += c.tail;
    expectFailure([&] { convertWithCa(ca); }, c.expected);
  }
}

#ifndef _WIN32
// Inputs that are no plain files end promptly with a text naming them:
// /dev/zero and /dev/urandom never end, and a FIFO without a writer would
// block open(2) for good (here a guard opens it after 30 s, so that a fault
// fails the test instead of hanging it).
TEST_F(HostileConversion, InputsThatAreNotPlainFiles) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string cert = testdata("x509/leaf-rsa2048.pem").string();
  const std::string key = testdata("keys/rsa2048.pem").string();
  const std::string ca = testdata("x509/ca-rsa.pem").string();
  const struct {
    std::string cert, key, ca, expected;
  } cases[] = {
      {fifo, key, ca, "pem: no PEM block found in " + fifo + ": the file is empty"},
      {cert, fifo, ca, "pem: no PEM block found in " + fifo + ": the file is empty"},
      // As the CA file it holds no certificate, which is allowed.
      {cert, key, fifo, "ok"},
      {cert, key, "/dev/zero", "read /dev/zero: file too large to hold in memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.key + " " + c.ca);
    auto result = std::async(std::launch::async, [&] {
      return failureOf(
          [&] { convertPEMtoP12(c.cert, c.key, c.ca, (dir_ / "out.p12").string(), "pw"); });
    });
    const bool finished = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
      ::close(::open(fifo.c_str(), O_RDWR));
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(result.get(), c.expected);
  }
}
#endif  // a FIFO and /dev/zero

TEST(HostileInput, SixtyFourKibibyteBase64Line) {
  const std::string pem =
      "-----BEGIN DATA-----\n" + std::string(65536, 'A') + "\n-----END DATA-----\n";
  auto found = pem::nextPEMBlock(asBytes(pem));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->block.bytes.size(), 65536u / 4 * 3);
  // Its bytes (all zero) are no certificate.
  expectFailure([&] { x509::parseCertificate(found->block.bytes); },
                "asn1: structure error: tags don't match (expected 0x30, found 0x00)");
}

TEST(HostileInput, RsaKeyOf16384BitsWith64Primes) {
  const Bytes der = readFile(testdata("hostile/rsa16384-64primes.der"));
  const keys::PrivateKey key = keys::readPKCS1Key(der);
  const auto& rsa = std::get<keys::RsaPrivateKey>(key);
  EXPECT_GE(rsa.n.size() * 8, 16370u);  // 64 primes of 256 bits
  EXPECT_EQ(rsa.primes.size(), 64u);
  EXPECT_EQ(rsa.exponents.size(), 64u);
  EXPECT_EQ(rsa.coefficients.size(), 63u);
}

// A byte string of count copies of fill, then last.
Bytes repeated(size_t count, uint8_t fill, uint8_t last) {
  Bytes out(count, fill);
  out.push_back(last);
  return out;
}

// A big-endian number: the leading bytes, zeros zero bytes, then last.
Bytes number(std::initializer_list<uint8_t> leading, size_t zeros, uint8_t last) {
  Bytes out(leading);
  out.insert(out.end(), zeros, 0x00);
  out.push_back(last);
  return out;
}

// An RSAPrivateKey with e = 3 and the given n, d and primes; the CRT fields
// are never read and hold 1.
Bytes rsaKey(ByteView n, ByteView d, const std::vector<Bytes>& primes) {
  const SecureBytes one = der::integer(int64_t{1});
  std::vector<SecureBytes> others;
  for (size_t i = 2; i < primes.size(); ++i) {
    others.push_back(der::sequence({der::integer(primes[i]), one, one}));
  }
  std::vector<SecureBytes> fields = {
      der::integer(int64_t{primes.size() > 2 ? 1 : 0}), der::integer(n),
      der::integer(int64_t{3}), der::integer(d), der::integer(primes[0]), der::integer(primes[1]),
      one, one, one};
  if (!others.empty()) {
    fields.push_back(der::sequence(others));
  }
  const SecureBytes key = der::sequence(fields);
  return Bytes(key.begin(), key.end());
}

// 3^count, big-endian.
Bytes powerOfThree(size_t count) {
  Bytes out = {1};
  for (size_t i = 0; i < count; ++i) {
    unsigned carry = 0;
    for (auto b = out.rbegin(); b != out.rend(); ++b) {
      const unsigned v = *b * 3u + carry;
      *b = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    if (carry != 0) {
      out.insert(out.begin(), static_cast<uint8_t>(carry));
    }
  }
  return out;
}

// Keys whose arithmetic grows with the square of their size when nothing
// bounds it. Each passes the structural checks; the figures in the names
// are what the unbounded work takes on two cores. With p = 2^k + 1 and q = 3, n = 3p; since
// p - 1 = 2^k, d = AA..AB (the inverse of 3 modulo 2^k, with any bits above)
// makes d * e = 1 modulo p - 1 and modulo q - 1.
TEST(HostileInput, RsaKeyArithmeticIsBounded) {
  const Bytes three = {3};
  // p = 2^16382 + 1, n = 3p: 16,384 bits; p = 2^16383 + 1: n of 16,385.
  const Bytes p16384 = number({0x40}, 2046, 0x01);
  const Bytes n16384 = number({0xC0}, 2046, 0x03);
  const Bytes p16385 = number({0x80}, 2046, 0x01);
  const Bytes n16385 = number({0x01, 0x80}, 2046, 0x03);
  const Bytes d16384 = repeated(2047, 0xAA, 0xAB);
  // p = 2^4194304 + 1, and d 4 Mbit longer than p - 1: reducing d * e
  // modulo p - 1 takes 85 s, four times as long for each doubling.
  constexpr size_t kHugeBytes = 524288;
  const Bytes hugeP = number({0x01}, kHugeBytes - 1, 0x01);
  const Bytes hugeN = number({0x03}, kHugeBytes - 1, 0x03);
  // The 16,384-bit key followed by 400,000 further "primes" of 3: the
  // growing product of all primes takes 8.9 s.
  std::vector<Bytes> manyPrimes = {p16384, three};
  manyPrimes.resize(400002, three);
  // n = 3^10,000 (15,850 bits, 1,982 bytes) as 10,000 primes of 3, with a
  // private exponent as long as the modulus allows.
  const std::vector<Bytes> threes(10000, three);
  const Bytes n3 = powerOfThree(10000);
  const Bytes longestD = repeated(n3.size() - 2, 0x55, 0x55);
  // A private exponent of a million bytes, reduced once per prime, took
  // 426 s with the 10,000 primes; with two primes, a 60 MB one took 15 s
  // and reached the output as it stood.
  const Bytes millionByteD = repeated(999999, 0x55, 0x55);

  const struct {
    const char* name;
    Bytes der;
    const char* expected;
  } cases[] = {
      {"modulus of 16,384 bits", rsaKey(n16384, d16384, {p16384, three}), "ok"},
      {"modulus of 16,385 bits", rsaKey(n16385, d16384, {p16385, three}),
       "rsa key check: modulus larger than 16384 bits"},
      {"q = 3, p of 4,194,305 bits, d of 8 Mbit (85 s)",
       rsaKey(hugeN, repeated(2 * kHugeBytes - 1, 0xAA, 0xAB), {hugeP, three}),
       "rsa key check: modulus larger than 16384 bits"},
      {"400,000 further primes (8.9 s)", rsaKey(n16384, d16384, manyPrimes),
       "rsa key check: primes too many or too long to multiply to the modulus"},
      {"10,000 primes of 3, d as long as n", rsaKey(n3, longestD, threes),
       "rsa key check: primes are not coprime"},
      {"10,000 primes of 3, d of 1 MB (426 s)", rsaKey(n3, millionByteD, threes),
       "rsa key check: value larger than the modulus"},
      {"two primes, d of 1 MB", rsaKey(n16384, millionByteD, {p16384, three}),
       "rsa key check: value larger than the modulus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome([&] { keys::readPKCS1Key(c.der); }, c.expected);
  }
}

// Comparing each extension with every earlier one would take 1.9 s of CPU
// for 40,000, and four times as long for each doubling (bench:
// certificate_extensions).
TEST(HostileInput, FortyThousandExtensions) {
  const Bytes pem = readFile(testdata("x509/leaf-rsa2048.pem"));
  expectOutcome([&] { x509::parseCertificate(certificateWithExtensions(pem, 40000, false)); },
                "ok");
  expectFailure([&] { x509::parseCertificate(certificateWithExtensions(pem, 40000, true)); },
                "x509: certificate contains duplicate extensions");
}

TEST(HostileInput, EcScalarOfTenThousandBytes) {
  // ECPrivateKey { 1, OCTET STRING (10,000 bytes), [0] P-256 }
  const Bytes curve = fromHex("a0 0a 06 08 2a 86 48 ce 3d 03 01 07");
  auto ecKey = [&](uint8_t first) {
    Bytes scalar(10000, 0);
    scalar.front() = first;
    scalar.back() = 0x01;
    Bytes body = fromHex("02 01 01");
    Bytes octets = header(0x04, scalar.size());
    body.insert(body.end(), octets.begin(), octets.end());
    body.insert(body.end(), scalar.begin(), scalar.end());
    body.insert(body.end(), curve.begin(), curve.end());
    Bytes der = header(0x30, body.size());
    der.insert(der.end(), body.begin(), body.end());
    return der;
  };
  expectFailure([&] { keys::readECKey(ecKey(0x01)); },
                "x509: invalid elliptic curve private key value");
  // Leading zero bytes only: the value 1, padded to the curve's width.
  const keys::PrivateKey key = keys::readECKey(ecKey(0x00));
  const auto& ec = std::get<keys::EcPrivateKey>(key);
  EXPECT_EQ(ec.scalar.size(), 32u);
  EXPECT_EQ(ec.scalar.back(), 0x01);
}

}  // namespace
}  // namespace convert
