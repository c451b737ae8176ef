// readECKey over arbitrary DER; an accepted key must round-trip through PKCS#8.
#include "fuzz_support.h"
#include "keys/sec1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectRoundTrip(fuzz_support::acceptedKey(
      [&] { return convert::keys::readECKey(convert::ByteView(data, size)); }));
  return 0;
}
