// The table of the four named curves and the look-ups by curve and by OID.
#include "crypto/curve.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>

namespace convert::crypto {
namespace {

// OBJECT IDENTIFIER contents (X.690 8.19) of the four named curves.
constexpr std::array<uint8_t, 5> kOidP224 = {0x2B, 0x81, 0x04, 0x00, 0x21};  // 1.3.132.0.33
constexpr std::array<uint8_t, 8> kOidP256 = {0x2A, 0x86, 0x48, 0xCE,
                                             0x3D, 0x03, 0x01, 0x07};        // 1.2.840.10045.3.1.7
constexpr std::array<uint8_t, 5> kOidP384 = {0x2B, 0x81, 0x04, 0x00, 0x22};  // 1.3.132.0.34
constexpr std::array<uint8_t, 5> kOidP521 = {0x2B, 0x81, 0x04, 0x00, 0x23};  // 1.3.132.0.35

// In the order of the Curve enumerators, which index it.
const std::array<CurveInfo, 4> kCurves = {{
    {Curve::P224, "P-224", kOidP224, 28, 28, NID_secp224r1},
    {Curve::P256, "P-256", kOidP256, 32, 32, NID_X9_62_prime256v1},
    {Curve::P384, "P-384", kOidP384, 48, 48, NID_secp384r1},
    {Curve::P521, "P-521", kOidP521, 66, 66, NID_secp521r1},
}};

}  // namespace

const CurveInfo& curveInfo(Curve curve) { return kCurves[static_cast<size_t>(curve)]; }

const CurveInfo* curveByOid(ByteView oid) {
  for (const CurveInfo& info : kCurves) {
    if (std::ranges::equal(info.oid, oid)) {
      return &info;
    }
  }
  return nullptr;
}

}  // namespace convert::crypto
