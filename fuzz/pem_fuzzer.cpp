// nextPEMBlock over a whole file, block after block.
#include "fuzz_support.h"
#include "pem/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectCleanOutcome([&] {
    convert::ByteView rest(data, size);
    while (auto found = convert::nextPEMBlock(rest)) {
      // The rest must lie inside the input and shrink every round.
      if (found->rest.size() >= rest.size() ||
          found->rest.data() + found->rest.size() != data + size) {
        std::abort();
      }
      rest = found->rest;
    }
  });
  return 0;
}
