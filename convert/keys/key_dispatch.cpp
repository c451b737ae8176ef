#include "keys/key_dispatch.h"

#include <algorithm>
#include <string_view>

#include "keys/encrypted_pkcs8.h"
#include "keys/key_markers.h"
#include "keys/legacy_pem_encryption.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"

namespace convert {
namespace {

constexpr std::string_view kEcParametersType = "EC PARAMETERS";

}  // namespace

std::optional<PemBlock> firstKeyBlock(ByteView keyFile) {
  ByteView rest = keyFile;
  while (auto found = nextPEMBlock(rest)) {
    if (found->block.type != kEcParametersType) {
      return std::move(found->block);
    }
    rest = found->rest;
  }
  return std::nullopt;
}

PrivateKey dispatchKey(ByteView keyFile, const PemBlock& firstBlock, ByteView passwordBytes) {
  if (firstBlock.headers.contains("DEK-Info")) {
    return readLegacyEncryptedKey(keyFile, firstBlock, passwordBytes);
  }
  if (markers::fileContains(keyFile, markers::kEncryptedPrivateKey)) {
    return readEncryptedPKCS8Key(firstBlock.bytes, passwordBytes);
  }
  if (markers::fileContains(keyFile, markers::kRsaPrivateKey)) {
    return readPKCS1Key(firstBlock.bytes);
  }
  if (markers::fileContains(keyFile, markers::kEcPrivateKey)) {
    return readECKey(firstBlock.bytes);
  }
  return readPKCS8Key(firstBlock.bytes);
}

}  // namespace convert
