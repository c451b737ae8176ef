// The contract every fuzz target checks: a failure is a ConversionError with
// a non-empty text; any other exception, a crash, a leak or a hang is a
// finding. The key targets check besides that every key a reader accepts
// survives the way to the PKCS#12 file: written as PKCS#8 and read back, it
// is the same key.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <variant>

#include "bytes.h"
#include "convert.h"
#include "der/reader.h"
#include "keys/pkcs8.h"

namespace fuzz_support {

// Runs body; a ConversionError must carry a text, and nothing else may escape.
template <class F>
void expectCleanOutcome(F&& body) {
  try {
    body();
  } catch (const convert::ConversionError& e) {
    if (e.what()[0] == '\0') {
      std::fprintf(stderr, "ConversionError with an empty text\n");
      std::abort();
    }
  }
}

// Runs read; returns the key it accepted, or nothing when it failed as the
// contract allows.
template <class F>
std::optional<convert::keys::PrivateKey> acceptedKey(F&& read) {
  std::optional<convert::keys::PrivateKey> key;
  expectCleanOutcome([&] { key = read(); });
  return key;
}

inline bool sameKey(const convert::keys::PrivateKey& a, const convert::keys::PrivateKey& b) {
  if (const auto* ra = std::get_if<convert::keys::RsaPrivateKey>(&a)) {
    const auto* rb = std::get_if<convert::keys::RsaPrivateKey>(&b);
    return rb != nullptr && ra->n == rb->n && ra->e == rb->e && ra->d == rb->d &&
           ra->primes == rb->primes && ra->exponents == rb->exponents &&
           ra->coefficients == rb->coefficients;
  }
  const auto& ea = std::get<convert::keys::EcPrivateKey>(a);
  const auto* eb = std::get_if<convert::keys::EcPrivateKey>(&b);
  return eb != nullptr && ea.curve == eb->curve && ea.scalar == eb->scalar && ea.point == eb->point;
}

// An accepted key, written with encodePrivateKeyInfo and read back with
// readPKCS8Key, must come back the same; any failure on the way is a
// finding, since the export writes every key it reads this way.
inline void expectRoundTrip(const std::optional<convert::keys::PrivateKey>& key) {
  if (!key) {
    return;
  }
  try {
    const convert::SecureBytes der = convert::keys::encodePrivateKeyInfo(*key);
    if (!sameKey(convert::keys::readPKCS8Key(der), *key)) {
      std::fprintf(stderr, "the key read back from PKCS#8 differs\n");
      std::abort();
    }
  } catch (const convert::ConversionError& e) {
    std::fprintf(stderr, "an accepted key does not round-trip: %s\n", e.what());
    std::abort();
  }
}

// Walks a DER tree with the strict reader: every constructed element is
// read through to its end. Throws ConversionError on anything malformed.
inline void walkDer(convert::ByteView der, int depth = 0) {
  if (depth > 64) {
    convert::der::throwStructureError("nesting too deep");
  }
  convert::der::Reader r(der);
  while (!r.empty()) {
    convert::der::Element e = r.readElement();
    if (e.tag & convert::der::kConstructedBit) {
      walkDer(e.contents, depth + 1);
    }
  }
}

// A finding unless der is DER throughout (walkDer): for bytes that we wrote.
inline void requireDer(convert::ByteView der) {
  try {
    walkDer(der);
  } catch (const convert::ConversionError& e) {
    std::fprintf(stderr, "not DER: %s\n", e.what());
    std::abort();
  }
}

}  // namespace fuzz_support
