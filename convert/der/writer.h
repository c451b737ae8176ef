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

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include "bytes.h"
#include "der/tags.h"

namespace convert::der {

// Any element: tag byte, length, contents. The tag is one byte as on the
// wire (der/tags.h).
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

// For a large payload nested many levels deep, building by value would copy
// it once per level. Writer puts every byte once in its final place, in one
// buffer of exactly the final size:
//
//   Bytes out = Writer::write([&](Writer& w) {
//     w.element(kSequence, [&](Writer& w) {
//       w.append(integer(3));
//       w.element(kOctetString, payload);
//     });
//   });
//
// A header needs the length of what follows, so each element's body runs
// first on a counting writer, which only adds up sizes, and then writes.
// Bodies run more than once: while counting() is true they must do nothing
// but call the writer. Appended views need to live only for the call.
class Writer {
 public:
  // Runs body once to count its bytes, then again to write them into a
  // buffer reserved at that size, and returns the buffer.
  template <class Body>
  static Bytes write(Body&& body);

  bool counting() const { return out_ == nullptr; }
  // The bytes written (or counted) so far: offsets for writtenBetween().
  size_t size() const { return size_; }

  // Bytes already encoded: whole elements, or part of the contents.
  void append(ByteView bytes);
  // count bytes of value.
  void appendRepeated(size_t count, uint8_t value);
  // An element whose contents are in hand.
  void element(uint8_t tag, ByteView contents);
  // An element whose contents body writes.
  template <std::invocable<Writer&> Body>
  void element(uint8_t tag, Body&& body);

  // What was written from offset begin to offset end, in place, to be read
  // or changed (encrypted) before more is written. Empty while counting.
  std::span<uint8_t> writtenBetween(size_t begin, size_t end);

 private:
  Writer() = default;
  explicit Writer(Bytes& out) : out_(&out) {}
  void appendHeader(uint8_t tag, size_t length);

  Bytes* out_ = nullptr;
  size_t size_ = 0;
};

template <class Body>
Bytes Writer::write(Body&& body) {
  Writer counter;
  body(counter);
  Bytes out;
  out.reserve(counter.size());
  Writer writer(out);
  body(writer);
  return out;
}

template <std::invocable<Writer&> Body>
void Writer::element(uint8_t tag, Body&& body) {
  Writer contents;
  body(contents);
  appendHeader(tag, contents.size());
  if (counting()) {
    size_ += contents.size();
    return;
  }
  const size_t start = size_;
  body(*this);
  if (size_ - start != contents.size()) {
    throw std::logic_error("der: an element wrote other bytes than it counted");
  }
}

}  // namespace convert::der
