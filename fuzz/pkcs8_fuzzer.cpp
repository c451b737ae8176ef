// readPKCS8Key over arbitrary DER.
#include "fuzz_support.h"
#include "keys/pkcs8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectCleanOutcome([&] { convert::readPKCS8Key(convert::ByteView(data, size)); });
  return 0;
}
