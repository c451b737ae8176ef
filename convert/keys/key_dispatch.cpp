// The key file's first key block, the form the markers of the file and the
// block's headers choose, and the reader for that form.
#include "keys/key_dispatch.h"

#include <string_view>

#include "keys/encrypted_pkcs8.h"
#include "keys/legacy_pem_encryption.h"
#include "keys/pkcs1.h"
#include "keys/pkcs8.h"
#include "keys/sec1.h"

namespace convert::keys {
namespace {

constexpr std::string_view kEcParametersType = "EC PARAMETERS";

// The BEGIN lines that choose the form.
constexpr std::string_view kEncryptedPrivateKey = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kRsaPrivateKey = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kEcPrivateKey = "-----BEGIN EC PRIVATE KEY-----";

bool fileContains(ByteView file, std::string_view marker) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  return text.find(marker) != std::string_view::npos;
}

}  // namespace

std::optional<pem::PemBlock> firstKeyBlock(ByteView keyFile) {
  ByteView rest = keyFile;
  while (auto found = pem::nextPEMBlock(rest)) {
    if (found->block.type != kEcParametersType) {
      return std::move(found->block);
    }
    rest = found->rest;
  }
  return std::nullopt;
}

KeyBlockForm keyBlockForm(ByteView keyFile, const pem::PemBlock& firstBlock) {
  const bool rsaMarker = fileContains(keyFile, kRsaPrivateKey);
  if (firstBlock.headers.contains(std::string(pem::kDekInfoHeader))) {
    return {true, rsaMarker ? KeyForm::Pkcs1 : KeyForm::Sec1};
  }
  if (fileContains(keyFile, kEncryptedPrivateKey)) {
    return {false, KeyForm::EncryptedPkcs8};
  }
  if (rsaMarker) {
    return {false, KeyForm::Pkcs1};
  }
  if (fileContains(keyFile, kEcPrivateKey)) {
    return {false, KeyForm::Sec1};
  }
  return {false, KeyForm::Pkcs8};
}

PrivateKey dispatchKey(ByteView keyFile, const pem::PemBlock& firstBlock, ByteView passwordBytes) {
  const KeyBlockForm found = keyBlockForm(keyFile, firstBlock);
  if (found.legacyEncrypted) {
    return readLegacyEncryptedKey(firstBlock, found.form, passwordBytes);
  }
  switch (found.form) {
    case KeyForm::EncryptedPkcs8:
      return readEncryptedPKCS8Key(firstBlock.bytes, passwordBytes);
    case KeyForm::Pkcs1:
      return readPKCS1Key(firstBlock.bytes);
    case KeyForm::Sec1:
      return readECKey(firstBlock.bytes);
    case KeyForm::Pkcs8:
      break;
  }
  return readPKCS8Key(firstBlock.bytes);
}

}  // namespace convert::keys
