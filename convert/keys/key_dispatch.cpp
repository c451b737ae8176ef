#include "keys/key_dispatch.h"

#include <algorithm>
#include <string_view>

#include "keys/encrypted_keys.h"
#include "keys/key_readers.h"

namespace convert {
namespace {

constexpr std::string_view kEncryptedMarker = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kRsaMarker = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kEcMarker = "-----BEGIN EC PRIVATE KEY-----";
constexpr std::string_view kEcParametersType = "EC PARAMETERS";

bool contains(ByteView data, std::string_view marker) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find(marker) != std::string_view::npos;
}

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
  if (contains(keyFile, kEncryptedMarker)) {
    return readEncryptedPKCS8Key(firstBlock.bytes, passwordBytes);
  }
  if (contains(keyFile, kRsaMarker)) {
    return readPKCS1Key(firstBlock.bytes);
  }
  if (contains(keyFile, kEcMarker)) {
    return readECKey(firstBlock.bytes);
  }
  return readPKCS8Key(firstBlock.bytes);
}

}  // namespace convert
