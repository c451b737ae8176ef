// The content types of a ContentInfo (PKCS #7, RFC 2315 section 14; CMS,
// RFC 5652 section 14) that a PKCS#12 authSafe may carry (RFC 7292
// section 4): their OBJECT IDENTIFIER contents (X.690 8.19: no tag, no
// length), under pkcs-7, 1.2.840.113549.1.7.
#pragma once

#include <array>
#include <cstdint>

namespace convert::der {

// id-data, 1.2.840.113549.1.7.1: the authSafe of a password-integrity PFX.
inline constexpr std::array<uint8_t, 9> kIdData = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x07, 0x01};
// id-signedData, 1.2.840.113549.1.7.2: the authSafe of a public-key-integrity PFX.
inline constexpr std::array<uint8_t, 9> kIdSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                         0x0D, 0x01, 0x07, 0x02};

}  // namespace convert::der
