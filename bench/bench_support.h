// Shared names and inputs of the benchmark program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"

namespace bench {

// A figure is a pair of benchmarks "<figure>/ours" and "<figure>/openssl".
// The "ours" side records how many raw compressions the work needs under
// one of these counters; the table divides its time by that many links of
// the matching floor chain ("floor/sha1", "floor/sha256"), whose length is
// in kChainCounter.
inline constexpr const char* kSha1Counter = "sha1_compressions";
inline constexpr const char* kSha256Counter = "sha256_compressions";
inline constexpr const char* kChainCounter = "chain";

inline constexpr std::string_view kPassword = "correct horse battery staple";
inline constexpr uint32_t kPkcs12Iterations = 2048;
inline constexpr int64_t kPbkdf2Iterations = 600000;

// The BMPString form with its two-byte terminator (RFC 7292 B.1), for an
// ASCII text.
convert::Bytes bmpPassword(std::string_view ascii);

// Compressions of one RFC 7292 B.2 derivation: per output block, D || I
// and its padding block, then one block per further round.
uint64_t pkcs12Compressions(size_t saltBytes, size_t passwordBytes, uint32_t iterations,
                            size_t outBytes);

// Compressions of the five derivations of one export (8-byte salts).
uint64_t pkcs12ExportCompressions(size_t passwordBytes);

std::string dataPath(const std::string& name);

}  // namespace bench
