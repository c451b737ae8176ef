// The PKCS#12 key derivation (RFC 7292, Appendix B.2) with SHA-1.
#pragma once

#include <cstdint>

#include "convert/bytes.h"

namespace convert {

// Purpose bytes of the derivation.
inline constexpr uint8_t kPkcs12KeyId = 1;
inline constexpr uint8_t kPkcs12IvId = 2;
inline constexpr uint8_t kPkcs12MacId = 3;

// Derives outLen bytes for purpose id from bmpPassword (the BMPString form
// with its two-byte terminator, never empty), salt and iterations (>= 1).
SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen);

}  // namespace convert
