// The DER writer (X.690). A Builder writes once, front to back, into one
// buffer, as BoringSSL's CBB does: an element whose contents are still to
// come gets a one-byte length placeholder, and when its contents are done
// the length is written there, the contents moved up by the extra length
// bytes that the long form needs. Nothing is counted ahead and no part runs
// twice, so a body may draw random bytes or encrypt in place:
//
//   der::Builder b;
//   b.sequence([&] {
//     b.integer(int64_t{3});
//     b.element(der::kOctetString, [&] { b.append(payload); });
//   });
//   SecureBytes out = std::move(b).finish();
//
// The body of an element writes its contents through the same builder, and
// only there: the innermost element open is the one being written. An
// exception that leaves a body spoils the builder; every later call on it
// throws std::logic_error, so no half-written element can be finished.
//
// The free functions below build one small element by value with a Builder
// (sequence({integer(3), explicitTag(0, octetString(data))})), for encoding
// a key or a test input; a large payload is written with a Builder alone.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "bytes.h"
#include "der/tags.h"

namespace convert::der {

// Buffer is Bytes, or SecureBytes for anything that may hold a secret.
template <class Buffer>
class BasicBuilder {
 public:
  // capacity reserves that many bytes ahead, so that a buffer of known
  // size is not moved while it grows; it is a hint, not a limit.
  explicit BasicBuilder(size_t capacity = 0) { out_.reserve(capacity); }

  // An element whose contents are in hand.
  void element(uint8_t tag, ByteView contents);
  // An element whose contents body() writes through this builder, once.
  template <std::invocable Body>
  void element(uint8_t tag, Body&& body);

  template <std::invocable Body>
  void sequence(Body&& body) {
    element(kSequence, body);
  }
  // SET in the order written: for a SET whose order is fixed, or that holds
  // one element or none.
  template <std::invocable Body>
  void set(Body&& body) {
    element(kSet, body);
  }
  // SET OF, its elements sorted by their encodings as X.690 11.6 asks: what
  // body() writes must be whole elements.
  template <std::invocable Body>
  void setOf(Body&& body);
  // [n] EXPLICIT: a constructed context-specific element (tag A0 + n) around
  // what body() writes.
  template <std::invocable Body>
  void explicitTag(uint8_t n, Body&& body) {
    element(contextConstructed(n), body);
  }

  // INTEGER from an unsigned big-endian magnitude (leading zero bytes are
  // allowed and dropped; empty is zero), in the shortest two's-complement
  // form: a leading 00 is added when the top bit is set (X.690 8.3.2).
  void integer(ByteView unsignedMagnitude);
  void integer(int64_t value);
  void octetString(ByteView contents) { element(kOctetString, contents); }
  // OBJECT IDENTIFIER from its encoded contents (X.690 8.19), taken as given.
  void oid(ByteView contents) { element(kOid, contents); }
  void null() { element(kNull, {}); }
  // BIT STRING of whole bytes: the unused-bits octet is 0 (X.690 8.6.2).
  void bitString(ByteView bytes);

  // Bytes already encoded: whole elements, or part of the contents.
  void append(ByteView bytes);
  // count bytes of value.
  void appendRepeated(size_t count, uint8_t value);

  // What the innermost open element holds so far, in place, to be read or
  // changed (encrypted) before anything more is written; the whole output
  // when no element is open.
  std::span<uint8_t> openContents();

  // The bytes written. Every element is closed by then; a spoilt builder,
  // or one asked from inside a body, throws std::logic_error.
  Buffer finish() &&;

 private:
  void begin(uint8_t tag);
  void end();
  void sortSetOfContents();
  void requireUsable() const;
  template <std::invocable Body>
  void run(uint8_t tag, Body& body);

  Buffer out_;
  // Where the contents of each open element begin, innermost last.
  std::vector<size_t> open_;
  bool spoilt_ = false;
};

using Builder = BasicBuilder<SecureBytes>;

template <class Buffer>
template <std::invocable Body>
void BasicBuilder<Buffer>::run(uint8_t tag, Body& body) {
  begin(tag);
  try {
    body();
  } catch (...) {
    spoilt_ = true;
    throw;
  }
}

template <class Buffer>
template <std::invocable Body>
void BasicBuilder<Buffer>::element(uint8_t tag, Body&& body) {
  run(tag, body);
  end();
}

template <class Buffer>
template <std::invocable Body>
void BasicBuilder<Buffer>::setOf(Body&& body) {
  run(kSet, body);
  sortSetOfContents();
  end();
}

extern template class BasicBuilder<Bytes>;
extern template class BasicBuilder<SecureBytes>;

// One element built by value; children are joined in the order given.
SecureBytes element(uint8_t tag, ByteView contents);
SecureBytes sequence(std::initializer_list<ByteView> children);
SecureBytes sequence(std::span<const SecureBytes> children);
// A SET is not sorted here: the profiles written by value fix the order
// themselves, and a SET with one child or none needs no sorting anyway.
SecureBytes set(std::initializer_list<ByteView> children);
SecureBytes set(std::span<const SecureBytes> children);
SecureBytes integer(ByteView unsignedMagnitude);
SecureBytes integer(int64_t value);
SecureBytes octetString(ByteView contents);
SecureBytes oid(ByteView contents);
SecureBytes null();
SecureBytes bitString(ByteView bytes);
SecureBytes explicitTag(uint8_t n, ByteView innerElement);
SecureBytes implicitPrimitive(uint8_t n, ByteView contents);

}  // namespace convert::der
