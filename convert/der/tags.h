// The tag bytes of the DER elements read and written here.
// Each is one byte as on the wire (X.690 8.1.2): the class, the constructed
// bit and a tag number below 31. The reader and the writer share them, so a
// writer includes this header and no reader.
#pragma once

#include <cstdint>

namespace convert::der {

inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kUtf8String = 0x0C;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kIa5String = 0x16;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kBmpString = 0x1E;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

inline constexpr uint8_t kConstructedBit = 0x20;
inline constexpr uint8_t kContextClass = 0x80;
// [n] IMPLICIT on a primitive type, and [n] on a constructed one.
constexpr uint8_t contextPrimitive(uint8_t n) { return kContextClass | n; }
constexpr uint8_t contextConstructed(uint8_t n) { return kContextClass | kConstructedBit | n; }

}  // namespace convert::der
