// A strict DER reader (X.690): a cursor over bytes it does not own.
//
// Every view it hands out aliases the input, so the input must outlive the
// reader and everything read from it. Each read consumes one element; a
// failed read throws ConversionError with an "asn1: syntax error: " or
// "asn1: structure error: " text and leaves the cursor where it was. The
// peeks never throw and never move the cursor: they are for code that
// probes what bytes might hold. Trailing data is the caller's business:
// call expectEnd() where it matters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.h"
#include "der/tags.h"

namespace convert::der {

// One element: its tag, its contents and its whole encoding (header too).
struct Element {
  uint8_t tag;
  ByteView contents;
  ByteView raw;
};

// The identifier and length octets of an element: its tag, how many bytes
// they take, and the length they give (nothing for the indefinite form).
struct Header {
  uint8_t tag;
  size_t size;
  std::optional<size_t> length;
};

struct BitString {
  ByteView bytes;
  uint8_t unusedBits;
};

// The texts of decoder failures; every one starts with "asn1: ".
[[noreturn]] void throwSyntaxError(const std::string& description);
[[noreturn]] void throwStructureError(const std::string& description);

// A rule of DER that the input breaks: the text after "asn1: structure
// error: " (structure) or "asn1: syntax error: ".
struct Fault {
  bool structure;
  const char* description;
};
[[noreturn]] void throwFault(const Fault& fault);

// The rules X.690 sets on the contents of a value of each type, whatever
// tag carries them: the type's universal tag or the tag of an IMPLICIT
// field. Each gives the first rule the contents break, or nothing. The
// reads below apply them; code that has read an element of a CHOICE, or
// that reports a fault by its own text, applies them to the contents.
std::optional<Fault> integerFault(ByteView contents);
std::optional<Fault> oidFault(ByteView contents);
std::optional<Fault> bitStringFault(ByteView contents);
std::optional<Fault> booleanFault(ByteView contents);
std::optional<Fault> nullFault(ByteView contents);

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  // What has not been read yet.
  ByteView rest() const { return data_; }

  // True when there is a next element and its tag byte is tag. Looks at the
  // tag byte only; the element itself is checked when it is read.
  bool peekTag(uint8_t tag) const { return !data_.empty() && data_[0] == tag; }
  // The next element when readElement() would read it; nothing at the end
  // of the data or where readElement() would throw.
  std::optional<Element> peek() const;
  // The contents of the next element when readOid() would read it.
  std::optional<ByteView> peekOid() const;
  // The identifier and length octets of the next element as X.690 8.1.2
  // and 8.1.3 read them, without DER's rules on the length and without
  // comparing it with the data: the indefinite form (8.1.3.6) and long
  // forms with leading zeros pass. Nothing where no header can be read
  // (cut off, a high tag number, more than 4 length octets). For telling
  // what a file holds (some producers write PKCS#12 in BER), never for
  // reading it.
  std::optional<Header> peekHeader() const;

  // The next element, whatever its tag.
  Element readElement();
  // The next element, which must carry tag.
  Element readElement(uint8_t tag);
  // The contents of the next element, which must carry tag.
  ByteView read(uint8_t tag) { return readElement(tag).contents; }
  // The next element if it carries tag; nothing is consumed otherwise.
  std::optional<Element> readOptional(uint8_t tag);

  // A reader over the contents of the next SEQUENCE (or other constructed
  // element with the given tag).
  Reader readSequence() { return Reader(read(kSequence)); }
  Reader readConstructed(uint8_t tag) { return Reader(read(tag)); }

  // The value reads: each reads one element that must carry tag, by default
  // the type's universal tag, else the tag of an IMPLICIT field ([2]
  // IMPLICIT INTEGER is readInteger(contextPrimitive(2))), and applies the
  // type's rule above to its contents.
  //
  // INTEGER contents, checked to be minimal two's complement (X.690 8.3.2).
  ByteView readInteger(uint8_t tag = kInteger);
  // An INTEGER that must fit a signed 64-bit value.
  int64_t readInt64(uint8_t tag = kInteger);
  // OBJECT IDENTIFIER contents, checked to be well formed (X.690 8.19).
  ByteView readOid(uint8_t tag = kOid);
  // OCTET STRING contents, of which DER asks nothing.
  ByteView readOctetString(uint8_t tag = kOctetString) { return read(tag); }
  // BIT STRING with DER's rules: zero padding bits (X.690 11.2).
  BitString readBitString(uint8_t tag = kBitString);
  void readNull(uint8_t tag = kNull);
  bool readBoolean(uint8_t tag = kBoolean);

  // Throws "asn1: syntax error: trailing data" unless everything was read.
  void expectEnd() const;

 private:
  ByteView data_;
};

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//   parameters ANY DEFINED BY algorithm OPTIONAL } (RFC 5280 4.1.1.2).
// The parameters are the one element after the OID, if any; elements after
// that are ignored, as after the last field of any structure.
struct AlgorithmIdentifier {
  ByteView oid;
  std::optional<Element> parameters;
};
AlgorithmIdentifier readAlgorithmIdentifier(Reader& reader);

// Dotted-decimal text of OBJECT IDENTIFIER contents ("1.2.840.113549").
std::string oidToString(ByteView oid);

}  // namespace convert::der
