// Runs every benchmark, then prints the ratio table: for each figure, the
// medians of ours and of OpenSSL, and medians over the repetitions of the
// ratios ours / OpenSSL and ours / floor (repetition k of one side paired
// with repetition k of the other). Times are CPU times of this process, the
// steadier measure on a machine shared with other work.
#include <benchmark/benchmark.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

convert::Bytes bmpPassword(std::string_view ascii) {
  convert::Bytes out;
  for (const char c : ascii) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

uint64_t pkcs12Compressions(size_t saltBytes, size_t passwordBytes, uint32_t iterations,
                            size_t outBytes) {
  auto blocksOf = [](size_t n) { return (n + 63) / 64; };
  const uint64_t first = 1 + blocksOf(saltBytes) + blocksOf(passwordBytes) + 1;
  const uint64_t perBlock = first + (iterations > 1 ? iterations - 1 : 0);
  return perBlock * ((outBytes + 19) / 20);
}

uint64_t pkcs12ExportCompressions(size_t passwordBytes) {
  // Key bag: 24-byte key and 8-byte IV; certificate safe: 5-byte key and
  // 8-byte IV, all at 2048 rounds; the 20-byte MAC key at one round.
  return pkcs12Compressions(8, passwordBytes, kPkcs12Iterations, 24) +
         3 * pkcs12Compressions(8, passwordBytes, kPkcs12Iterations, 8) +
         pkcs12Compressions(8, passwordBytes, 1, 20);
}

std::string dataPath(const std::string& name) { return std::string(BENCH_DATA_DIR) + "/" + name; }

namespace {

struct Samples {
  std::vector<double> seconds;  // CPU time per iteration, one per repetition
  double medianAggregate = NAN;
  std::map<std::string, double> counters;
  // The repetitions, or their median alone when only aggregates arrived.
  std::vector<double> times() const {
    return seconds.empty() && !std::isnan(medianAggregate) ? std::vector<double>{medianAggregate}
                                                           : seconds;
  }
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  static double cpuSeconds(const Run& run) {
    return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  // Keeps every repetition for the table but shows only the aggregates
  // when there are any. With --benchmark_report_aggregates_only only the
  // medians arrive, and the table falls back to ratios of medians.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) {
        shown.push_back(run);
        continue;
      }
      Samples& s = samples_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          s.medianAggregate = cpuSeconds(run);
          for (const auto& [name, counter] : run.counters) {
            s.counters[name] = counter.value;
          }
        }
        shown.push_back(run);
        continue;
      }
      for (const auto& [name, counter] : run.counters) {
        s.counters[name] = counter.value;
      }
      s.seconds.push_back(cpuSeconds(run));
      if (run.repetitions <= 1) {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) {
      ConsoleReporter::ReportRuns(shown);
    }
  }
  const std::map<std::string, Samples>& samples() const { return samples_; }

 private:
  std::map<std::string, Samples> samples_;
};

double median(std::vector<double> v) {
  if (v.empty()) {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// (max - min) / median, in percent.
double spread(const std::vector<double>& v) {
  if (v.size() < 2) {
    return 0;
  }
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return 100 * (*hi - *lo) / median(v);
}

// Medians of the pairwise ratios a[k] / (scale * b[k]).
double pairedRatio(const std::vector<double>& a, const std::vector<double>& b, double scale) {
  std::vector<double> r;
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    r.push_back(a[k] / (scale * b[k]));
  }
  return median(r);
}

std::string formatTime(double seconds) {
  char buf[32];
  if (seconds >= 1e-3) {
    std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
  }
  return buf;
}

std::string formatRatio(double r) {
  if (std::isnan(r)) {
    return "-";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  return buf;
}

std::string formatPercent(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", p);
  return buf;
}

struct Target {
  const char* prefix;
  double maxVsOpenSsl;  // ours / OpenSSL at most this
  double maxVsFloor;    // ours / floor at most this (0: none)
};
constexpr Target kTargets[] = {
    {"pbkdf2_", 0.5, 1.15},
    {"pkcs12_kdf_", 0.5, 1.15},
    {"encodeP12_", 1 / 1.8, 0},
};

// Per repetition, the time of the compressions a figure records: each
// kind's count times that repetition's cost of one link of its chain.
template <class Find>
std::vector<double> floorOf(const Samples& ours, const Find& find) {
  std::vector<double> total;
  for (const auto& [counter, floorName] :
       {std::pair{kSha1Counter, "floor/sha1"}, std::pair{kSha256Counter, "floor/sha256"}}) {
    const auto count = ours.counters.find(counter);
    const Samples* floor = find(floorName);
    if (count == ours.counters.end() || floor == nullptr) {
      continue;
    }
    const std::vector<double> links = floor->times();
    const double chain = floor->counters.at(kChainCounter);
    if (total.empty()) {
      total.assign(links.size(), 0);
    }
    total.resize(std::min(total.size(), links.size()));
    for (size_t k = 0; k < total.size(); ++k) {
      total[k] += count->second * links[k] / chain;
    }
  }
  return total;
}

void printTable(const std::map<std::string, Samples>& samples) {
  auto find = [&samples](const std::string& name) -> const Samples* {
    const auto it = samples.find(name);
    return it == samples.end() ? nullptr : &it->second;
  };
  std::printf("\nRatios (CPU time; medians over repetitions, pairwise ratios)\n");
  std::printf("%-32s %10s %10s %8s %8s %8s %9s %9s  %s\n", "figure", "ours", "OpenSSL", "ours/OSL",
              "OSL/ours", "ours/flr", "noise us", "noise OSL", "target");
  for (const auto& [name, ours] : samples) {
    const std::string suffix = "/ours";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string figure = name.substr(0, name.size() - suffix.size());
    const Samples* theirs = find(figure + "/openssl");
    double vsOpenSsl = NAN;
    double theirMedian = NAN;
    if (theirs != nullptr) {
      vsOpenSsl = pairedRatio(ours.times(), theirs->times(), 1);
      theirMedian = median(theirs->times());
    }
    const std::vector<double> floorTimes = floorOf(ours, find);
    const double vsFloor = floorTimes.empty() ? NAN : pairedRatio(ours.times(), floorTimes, 1);
    std::string verdict;
    for (const Target& t : kTargets) {
      if (figure.rfind(t.prefix, 0) == 0) {
        // A figure without an OpenSSL side is judged on the floor alone.
        const bool met = (theirs == nullptr || vsOpenSsl <= t.maxVsOpenSsl) &&
                         (t.maxVsFloor == 0 || vsFloor <= t.maxVsFloor);
        char buf[96];
        if (t.maxVsFloor != 0) {
          std::snprintf(buf, sizeof buf, "<= %.2f OSL, <= %.2f floor: %s", t.maxVsOpenSsl,
                        t.maxVsFloor, met ? "met" : "MISSED");
        } else {
          std::snprintf(buf, sizeof buf, "<= %.2f OSL: %s", t.maxVsOpenSsl, met ? "met" : "MISSED");
        }
        verdict = buf;
      }
    }
    std::printf("%-32s %10s %10s %8s %8s %8s %8.0f%% %9s  %s\n", figure.c_str(),
                formatTime(median(ours.times())).c_str(),
                std::isnan(theirMedian) ? "-" : formatTime(theirMedian).c_str(),
                formatRatio(vsOpenSsl).c_str(), formatRatio(1 / vsOpenSsl).c_str(),
                formatRatio(vsFloor).c_str(), spread(ours.times()),
                theirs != nullptr ? formatPercent(spread(theirs->times())).c_str() : "-",
                verdict.c_str());
  }
  for (const char* floorName : {"floor/sha1", "floor/sha256"}) {
    if (const Samples* floor = find(floorName)) {
      std::printf("%s: %.1f ns per compression (noise %.0f%%)\n", floorName,
                  1e9 * median(floor->times()) / floor->counters.at(kChainCounter),
                  spread(floor->times()));
    }
  }
  std::printf("noise: (max - min) / median of the repetitions\n");
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // PKCS12_create needs RC2 and DES from the legacy provider; loading it
  // explicitly also requires loading the default one.
  OSSL_PROVIDER_load(nullptr, "default");
  OSSL_PROVIDER_load(nullptr, "legacy");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::printTable(reporter.samples());
  benchmark::Shutdown();
  return 0;
}
