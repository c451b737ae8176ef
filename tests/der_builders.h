// Builders of DER test inputs, shared by the certificate and key tests: thin
// shorthands over der/writer.h that return plain Bytes, so that a table row
// can hold "a valid input plus one change" as a few nested calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "bytes.h"
#include "der/writer.h"
#include "test_support.h"

namespace testing_support {

// OBJECT IDENTIFIER contents in hex, for oid().
inline constexpr char kRsaEncryption[] = "2A864886F70D010101";  // 1.2.840.113549.1.1.1
inline constexpr char kEcPublicKey[] = "2A8648CE3D0201";        // 1.2.840.10045.2.1
inline constexpr char kP256[] = "2A8648CE3D030107";             // 1.2.840.10045.3.1.7
inline constexpr char kSecp256k1[] = "2B8104000A";              // 1.3.132.0.10, not ours

inline Bytes bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

// The parts one after the other.
inline Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const ByteView p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline Bytes seq(std::initializer_list<ByteView> children) {
  return bytes(convert::der::sequence(children));
}
inline Bytes integer(int64_t v) { return bytes(convert::der::integer(v)); }
// OBJECT IDENTIFIER from its contents in hex.
inline Bytes oid(const char* hex) { return bytes(convert::der::oid(fromHex(hex))); }
inline Bytes octets(ByteView contents) { return bytes(convert::der::octetString(contents)); }
// A string type (UTF8String, UTCTime, ...) holding s.
inline Bytes text(uint8_t tag, std::string_view s) {
  return bytes(convert::der::element(tag, convert::asBytes(s)));
}

}  // namespace testing_support
