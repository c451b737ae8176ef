// readPKCS8Key over arbitrary DER; an accepted key must round-trip through PKCS#8.
#include "fuzz_support.h"
#include "keys/pkcs8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectRoundTrip(fuzz_support::acceptedKey(
      [&] { return convert::keys::readPKCS8Key(convert::ByteView(data, size)); }));
  return 0;
}
