// readPKCS1Key over arbitrary DER.
#include "convert/key_readers.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectCleanOutcome([&] { convert::readPKCS1Key(convert::ByteView(data, size)); });
  return 0;
}
