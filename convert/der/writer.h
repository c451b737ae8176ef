// A small DER writer (X.690) that builds by value: every function returns
// one complete element (tag, definite minimal length, contents), so the
// exact bytes that are later encrypted or MAC'd are in hand as soon as they
// are built, and nesting is a call inside a call:
//
//   sequence({integer(3), explicitTag(0, octetString(data))})
//
// The same calls build private-key encodings, so every result is
// SecureBytes; wiping a public buffer on drop costs next to nothing.
// Children are passed as views: a temporary argument lives until the end of
// the full expression, which is all the writer needs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "bytes.h"

namespace convert::der {

// Any element: tag byte, length, contents. The tag is one byte as on the
// wire (see der_reader.h for the constants).
SecureBytes element(uint8_t tag, ByteView contents);

// SEQUENCE and SET of the given children, joined in the order given. A SET
// is not sorted: the profiles written here fix the order themselves, and a
// SET with one child or none needs no sorting anyway (X.690 11.6).
SecureBytes sequence(std::initializer_list<ByteView> children);
SecureBytes sequence(std::span<const SecureBytes> children);
SecureBytes set(std::initializer_list<ByteView> children);
SecureBytes set(std::span<const SecureBytes> children);

// INTEGER from an unsigned big-endian magnitude (leading zero bytes are
// allowed and dropped; empty is zero), in the shortest two's-complement
// form: a leading 00 is added when the top bit is set (X.690 8.3.2).
SecureBytes integer(ByteView unsignedMagnitude);
SecureBytes integer(int64_t value);

SecureBytes octetString(ByteView contents);
// OBJECT IDENTIFIER from its encoded contents (X.690 8.19), taken as given.
SecureBytes oid(ByteView contents);
SecureBytes null();
// BIT STRING of whole bytes: the unused-bits octet is 0 (X.690 8.6.2).
SecureBytes bitString(ByteView bytes);

// [n] EXPLICIT: a constructed context-specific element around one complete
// element (tag byte A0 + n).
SecureBytes explicitTag(uint8_t n, ByteView innerElement);
// [n] IMPLICIT on a primitive type: the contents under tag byte 80 + n.
SecureBytes implicitPrimitive(uint8_t n, ByteView contents);

}  // namespace convert::der
