// readEncryptedPKCS8Key: the input is a password and the DER to decrypt; an
// accepted key must round-trip through PKCS#8.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "keys/encrypted_pkcs8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string password = provider.ConsumeRandomLengthString(64);
  const std::vector<uint8_t> der = provider.ConsumeRemainingBytes<uint8_t>();
  fuzz_support::expectRoundTrip(fuzz_support::acceptedKey(
      [&] { return convert::keys::readEncryptedPKCS8Key(der, convert::asBytes(password)); }));
  return 0;
}
