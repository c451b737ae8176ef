// crypto/: the one door to OpenSSL.
// The PKCS#12 key derivation (RFC 7292, Appendix B.2) with SHA-1.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace convert {

// Purpose bytes of the derivation.
inline constexpr uint8_t kPkcs12KeyId = 1;
inline constexpr uint8_t kPkcs12IvId = 2;
inline constexpr uint8_t kPkcs12MacId = 3;

// Derives outLen bytes for purpose id from bmpPassword (the BMPString form
// with its two-byte terminator, never empty), salt and iterations (>= 1).
SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen);

// The key (ID 1) and IV (ID 2) of one password-based encryption (RFC 7292
// Appendix C) from the same password, salt and count: the same bytes as two
// pkcs12DeriveKey calls, in about two thirds of the time, because the two
// derivations' rounds run side by side.
struct Pkcs12KeyAndIv {
  SecureBytes key;
  SecureBytes iv;
};
Pkcs12KeyAndIv pkcs12DeriveKeyAndIv(ByteView bmpPassword, ByteView salt, uint32_t iterations,
                                    size_t keyLen, size_t ivLen);

}  // namespace convert
