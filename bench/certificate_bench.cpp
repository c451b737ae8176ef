// Parsing a certificate with many extensions: the duplicate check sorts the
// identifiers once, n log n, so the time per extension stays nearly flat as
// the count doubles (see the per_extension counter and the fitted
// complexity).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "bench_support.h"
#include "many_extensions.h"
#include "x509/certificate.h"

namespace bench {
namespace {

using convert::Bytes;

void parseWithExtensions(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::ifstream in(dataPath("rsa2048.crt"), std::ios::binary);
  const Bytes pem((std::istreambuf_iterator<char>(in)), {});
  const Bytes cert = testing_support::certificateWithExtensions(pem, count, false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert::x509::parseCertificate(cert));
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
