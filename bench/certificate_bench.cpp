// Parsing a certificate with many extensions: the duplicate check must cost
// a lookup per extension, so the time per extension stays flat as the count
// doubles (see the per_extension counter and the fitted complexity).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "bench_support.h"
#include "der/reader.h"
#include "der/writer.h"
#include "pem/pem.h"
#include "x509/certificate.h"

namespace bench {
namespace {

using convert::Bytes;
using convert::SecureBytes;
namespace der = convert::der;

// The benchmark certificate with its extensions replaced by count private
// ones, 1.3.6.1.4.1.99999.i, each with an empty value.
Bytes certificateWithExtensions(size_t count) {
  std::ifstream in(dataPath("rsa2048.crt"), std::ios::binary);
  const Bytes pem((std::istreambuf_iterator<char>(in)), {});
  const auto block = convert::nextPEMBlock(pem);
  der::Reader outer(block->block.bytes);
  der::Reader certificate = outer.readSequence();
  der::Reader tbs = certificate.readSequence();
  std::vector<SecureBytes> fields;
  while (!tbs.empty()) {
    const der::Element field = tbs.readElement();
    if (field.tag != der::contextConstructed(3)) {
      fields.emplace_back(field.raw.begin(), field.raw.end());
    }
  }
  std::vector<SecureBytes> extensions;
  for (size_t i = 0; i < count; ++i) {
    Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F};
    Bytes digits;
    for (size_t v = i; digits.empty() || v != 0; v >>= 7) {
      digits.insert(digits.begin(), static_cast<uint8_t>((v & 0x7F) | (digits.empty() ? 0 : 0x80)));
    }
    oid.insert(oid.end(), digits.begin(), digits.end());
    extensions.push_back(der::sequence({der::oid(oid), der::octetString({})}));
  }
  fields.push_back(der::explicitTag(3, der::sequence(extensions)));
  const der::Element signatureAlgorithm = certificate.readElement();
  const SecureBytes cert =
      der::sequence({der::sequence(fields), signatureAlgorithm.raw, certificate.rest()});
  return Bytes(cert.begin(), cert.end());
}

void parseWithExtensions(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const Bytes cert = certificateWithExtensions(count);
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert::parseCertificate(cert));
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_extension"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(parseWithExtensions)
    ->Name("certificate_extensions")
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace bench
