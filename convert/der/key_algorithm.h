// The key algorithms as an AlgorithmIdentifier names them (RFC 5280
// 4.1.1.2), in a certificate's SubjectPublicKeyInfo and in a PKCS#8
// PrivateKeyInfo alike: their OBJECT IDENTIFIER contents (X.690 8.19: no
// tag, no length), and the named curve in id-ecPublicKey's parameters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "der/reader.h"

namespace convert::der {

// rsaEncryption, 1.2.840.113549.1.1.1 (RFC 8017 A.1, RFC 3279 2.3.1).
inline constexpr std::array<uint8_t, 9> kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x01, 0x01};
// id-ecPublicKey, 1.2.840.10045.2.1 (RFC 5480 2.1.1).
inline constexpr std::array<uint8_t, 7> kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// id-dsa, 1.2.840.10040.4.1 (RFC 3279 2.3.2).
inline constexpr std::array<uint8_t, 7> kDsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};

// ECParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ... } (RFC 5480
// 2.1.1): the contents of the curve's OID when the parameters are that one
// well-formed OBJECT IDENTIFIER; nothing when they are absent or anything
// else. Whether the OID names a curve of ours is crypto::curveByOid's
// answer; what nothing means is the caller's.
std::optional<ByteView> namedCurveOid(const std::optional<der::Element>& parameters);

}  // namespace convert::der
