// The contract every fuzz target checks: a failure is a ConversionError with
// a non-empty text; any other exception, a crash, a leak or a hang is a
// finding.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <exception>

#include "bytes.h"
#include "convert.h"
#include "der/reader.h"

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

}  // namespace fuzz_support
