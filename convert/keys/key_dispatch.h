// keys/: private keys, each form's reader beside its writer.
// Chooses how the key file's private key is read.
#pragma once

#include <optional>

#include "bytes.h"
#include "keys/private_key.h"
#include "pem/pem.h"

namespace convert {

// The key file's first block: the first PEM block whose type is not
// "EC PARAMETERS" (`openssl ecparam -genkey` writes the curve's parameters
// in front of the key). Nothing when there is no such block.
std::optional<PemBlock> firstKeyBlock(ByteView keyFile);

// Reads firstBlock with the one reader chosen by the first rule that holds:
//   1. firstBlock has a "DEK-Info" header: readLegacyEncryptedKey;
//   2. keyFile contains "-----BEGIN ENCRYPTED PRIVATE KEY-----": readEncryptedPKCS8Key;
//   3. keyFile contains "-----BEGIN RSA PRIVATE KEY-----": readPKCS1Key;
//   4. keyFile contains "-----BEGIN EC PRIVATE KEY-----": readECKey;
//   5. otherwise readPKCS8Key.
// The markers are searched anywhere in keyFile, byte for byte; the reader is
// always given firstBlock, and its failure is final.
PrivateKey dispatchKey(ByteView keyFile, const PemBlock& firstBlock, ByteView passwordBytes);

}  // namespace convert
