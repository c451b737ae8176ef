// decryptLegacyPEM and readLegacyEncryptedKey: the input is a password and a
// key file; the file's first PEM block is decrypted and read in the form
// key_dispatch finds for it; an accepted key must round-trip through PKCS#8.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "keys/key_dispatch.h"
#include "keys/legacy_pem_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string password = provider.ConsumeRandomLengthString(64);
  const std::string keyFile = provider.ConsumeRemainingBytesAsString();
  const convert::ByteView fileBytes = convert::asBytes(keyFile);
  const convert::ByteView passwordBytes = convert::asBytes(password);
  auto found = convert::pem::nextPEMBlock(fileBytes);
  if (!found) {
    return 0;
  }
  fuzz_support::expectCleanOutcome(
      [&] { convert::keys::decryptLegacyPEM(found->block, passwordBytes); });
  const convert::keys::KeyForm form = convert::keys::keyBlockForm(fileBytes, found->block).form;
  fuzz_support::expectRoundTrip(fuzz_support::acceptedKey(
      [&] { return convert::keys::readLegacyEncryptedKey(found->block, form, passwordBytes); }));
  return 0;
}
