// How the key file's private key is found and read: its first key block,
// the form that block is in, and the one reader for that form.
#pragma once

#include <optional>

#include "bytes.h"
#include "keys/key_form.h"
#include "keys/private_key.h"
#include "pem/pem.h"

namespace convert::keys {

// The key file's first block: the first PEM block whose type is not
// "EC PARAMETERS" (`openssl ecparam -genkey` writes the curve's parameters
// in front of the key). Nothing when there is no such block.
std::optional<pem::PemBlock> firstKeyBlock(ByteView keyFile);

// The form of the key file's first key block, decided once, by the first
// rule that holds:
//   1. firstBlock has a "DEK-Info" header: legacy PEM encryption around
//      PKCS#1 when keyFile contains "-----BEGIN RSA PRIVATE KEY-----", around
//      SEC 1 otherwise;
//   2. keyFile contains "-----BEGIN ENCRYPTED PRIVATE KEY-----": encrypted
//      PKCS#8;
//   3. keyFile contains "-----BEGIN RSA PRIVATE KEY-----": PKCS#1;
//   4. keyFile contains "-----BEGIN EC PRIVATE KEY-----": SEC 1;
//   5. otherwise PKCS#8.
// The BEGIN lines are searched anywhere in keyFile, byte for byte, not only
// in its first block; the block's own type line plays no part.
struct KeyBlockForm {
  bool legacyEncrypted;  // the bytes are decrypted first (readLegacyEncryptedKey)
  KeyForm form;          // what the (decrypted) bytes hold
};
KeyBlockForm keyBlockForm(ByteView keyFile, const pem::PemBlock& firstBlock);

// Reads firstBlock with the one reader its form calls for; encrypted forms
// are opened with passwordBytes. The reader's failure is final, its text
// unchanged.
PrivateKey dispatchKey(ByteView keyFile, const pem::PemBlock& firstBlock, ByteView passwordBytes);

}  // namespace convert::keys
