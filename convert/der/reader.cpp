#include "der/reader.h"

#include <cstdio>
#include <type_traits>
#include <variant>
#include <vector>

#include "conversion_error.h"

namespace convert::der {
namespace {

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

Fault syntax(const char* description) { return {false, description}; }
Fault structure(const char* description) { return {true, description}; }

// The identifier and length octets at the front of data as BER reads
// them (X.690 8.1.2, 8.1.3), or the first fault that stops reading them.
// DER's rules on the length are parseElement's.
std::variant<Header, Fault> parseHeader(ByteView data) {
  if (data.size() < 2) {
    return syntax("data truncated");
  }
  const uint8_t tag = data[0];
  // X.690 8.1.2.4: tag numbers of 31 and more use the high-tag-number form,
  // which nothing read here uses.
  if ((tag & 0x1F) == 0x1F) {
    return syntax("high-tag-number form not supported");
  }
  // X.690 8.1.3.4-5: one octet below 80, or 80 + the count of the octets
  // that follow; 80 alone opens the indefinite form (8.1.3.6).
  if ((data[1] & 0x80) == 0) {
    return Header{tag, 2, data[1]};
  }
  const size_t count = data[1] & 0x7F;
  if (count == 0) {
    return Header{tag, 2, std::nullopt};
  }
  if (count > 4) {
    return syntax("length too large");
  }
  if (data.size() < 2 + count) {
    return syntax("data truncated");
  }
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    length = (length << 8) | data[2 + i];
  }
  return Header{tag, 2 + count, length};
}

// The element at the front of data, or the first rule it breaks. Nothing
// is consumed either way.
std::variant<Element, Fault> parseElement(ByteView data) {
  std::variant<Header, Fault> parsed = parseHeader(data);
  if (const Fault* fault = std::get_if<Fault>(&parsed)) {
    return *fault;
  }
  const Header header = std::get<Header>(parsed);
  // X.690 10.1: DER uses the definite form only.
  if (!header.length) {
    return syntax("indefinite length found (not DER)");
  }
  const size_t length = *header.length;
  if (header.size > 2) {
    // X.690 10.1: the long form with the fewest octets, no leading zeros.
    if (data[2] == 0) {
      return structure("superfluous leading zeros in length");
    }
    if (length < 0x80) {
      return structure("non-minimal length");
    }
  }
  if (length > data.size() - header.size) {
    return syntax("data truncated");
  }
  return Element{header.tag, data.subspan(header.size, length), data.first(header.size + length)};
}

// Runs read on a copy of reader and moves reader on only when read returns:
// the one place that keeps the promise that a failed read leaves the cursor
// where it was.
template <class Read>
auto committed(Reader& reader, Read&& read) {
  Reader copy = reader;
  if constexpr (std::is_void_v<std::invoke_result_t<Read, Reader&>>) {
    read(copy);
    reader = copy;
  } else {
    auto result = read(copy);
    reader = copy;
    return result;
  }
}

// The contents of the next element, which must carry tag and keep rule;
// the cursor moves on only when both hold.
ByteView readValue(Reader& reader, uint8_t tag, std::optional<Fault> (*rule)(ByteView)) {
  return committed(reader, [tag, rule](Reader& r) {
    const ByteView v = r.read(tag);
    if (const std::optional<Fault> fault = rule(v)) {
      throwFault(*fault);
    }
    return v;
  });
}

// One arc of an OBJECT IDENTIFIER, which X.690 does not bound, held as
// base-10^9 limbs (least significant first) so that it prints exactly.
class DecimalArc {
 public:
  void appendBase128(uint8_t digit) {
    uint64_t carry = digit;
    for (uint32_t& limb : limbs_) {
      const uint64_t v = uint64_t{limb} * 128 + carry;
      limb = static_cast<uint32_t>(v % kBase);
      carry = v / kBase;
    }
    if (carry != 0) {
      limbs_.push_back(static_cast<uint32_t>(carry));
    }
  }

  bool below(uint32_t small) const {
    return limbs_.empty() || (limbs_.size() == 1 && limbs_[0] < small);
  }

  // Requires !below(small).
  void subtract(uint32_t small) {
    uint64_t borrow = small;
    for (size_t i = 0; borrow != 0; ++i) {
      if (limbs_[i] >= borrow) {
        limbs_[i] -= static_cast<uint32_t>(borrow);
        borrow = 0;
      } else {
        limbs_[i] = static_cast<uint32_t>(limbs_[i] + kBase - borrow);
        borrow = 1;
      }
    }
    while (!limbs_.empty() && limbs_.back() == 0) {
      limbs_.pop_back();
    }
  }

  std::string toString() const {
    if (limbs_.empty()) {
      return "0";
    }
    std::string out = std::to_string(limbs_.back());
    for (size_t i = limbs_.size() - 1; i-- > 0;) {
      const std::string digits = std::to_string(limbs_[i]);
      out.append(9 - digits.size(), '0');
      out += digits;
    }
    return out;
  }

 private:
  static constexpr uint64_t kBase = 1'000'000'000;
  std::vector<uint32_t> limbs_;
};

}  // namespace

void throwSyntaxError(const std::string& description) {
  throw ConversionError("asn1: syntax error: " + description);
}

void throwStructureError(const std::string& description) {
  throw ConversionError("asn1: structure error: " + description);
}

void throwFault(const Fault& fault) {
  if (fault.structure) {
    throwStructureError(fault.description);
  }
  throwSyntaxError(fault.description);
}

std::optional<Fault> integerFault(ByteView contents) {
  // X.690 8.3.1: at least one content octet.
  if (contents.empty()) {
    return syntax("empty integer");
  }
  // X.690 8.3.2: the first nine bits are not all ones or all zeros.
  if (contents.size() > 1 && ((contents[0] == 0x00 && (contents[1] & 0x80) == 0) ||
                              (contents[0] == 0xFF && (contents[1] & 0x80) != 0))) {
    return structure("integer not minimally-encoded");
  }
  return std::nullopt;
}

// X.690 8.19.2: OBJECT IDENTIFIER contents are at least one octet, each
// subidentifier in as few octets as possible (no leading 0x80) and the last
// octet of each with bit 8 clear.
std::optional<Fault> oidFault(ByteView contents) {
  if (contents.empty()) {
    return syntax("zero length OBJECT IDENTIFIER");
  }
  bool atStart = true;
  for (uint8_t b : contents) {
    if (atStart && b == 0x80) {
      return syntax("non-minimal OBJECT IDENTIFIER subidentifier");
    }
    atStart = (b & 0x80) == 0;
  }
  if (!atStart) {
    return syntax("truncated OBJECT IDENTIFIER");
  }
  return std::nullopt;
}

std::optional<Fault> bitStringFault(ByteView contents) {
  if (contents.empty()) {
    return syntax("zero length BIT STRING");
  }
  const uint8_t unused = contents[0];
  // X.690 8.6.2.2-3 and 11.2.1: at most 7 unused bits, none in an empty
  // string, and those bits are zero.
  if (unused > 7 || (contents.size() == 1 && unused != 0) ||
      (unused != 0 && (contents.back() & ((1u << unused) - 1)) != 0)) {
    return syntax("invalid padding bits in BIT STRING");
  }
  return std::nullopt;
}

std::optional<Fault> booleanFault(ByteView contents) {
  // X.690 11.1: FF for TRUE, 00 for FALSE.
  if (contents.size() != 1 || (contents[0] != 0x00 && contents[0] != 0xFF)) {
    return syntax("invalid boolean");
  }
  return std::nullopt;
}

std::optional<Fault> nullFault(ByteView contents) {
  // X.690 8.8.2: no contents octets.
  if (!contents.empty()) {
    return syntax("NULL with contents");
  }
  return std::nullopt;
}

std::optional<Element> Reader::peek() const {
  std::variant<Element, Fault> parsed = parseElement(data_);
  if (const Element* e = std::get_if<Element>(&parsed)) {
    return *e;
  }
  return std::nullopt;
}

std::optional<ByteView> Reader::peekOid() const {
  const std::optional<Element> e = peek();
  if (!e || e->tag != kOid || oidFault(e->contents)) {
    return std::nullopt;
  }
  return e->contents;
}

std::optional<Header> Reader::peekHeader() const {
  std::variant<Header, Fault> parsed = parseHeader(data_);
  if (const Header* h = std::get_if<Header>(&parsed)) {
    return *h;
  }
  return std::nullopt;
}

Element Reader::readElement() {
  std::variant<Element, Fault> parsed = parseElement(data_);
  if (const Fault* fault = std::get_if<Fault>(&parsed)) {
    throwFault(*fault);
  }
  const Element e = std::get<Element>(parsed);
  data_ = data_.subspan(e.raw.size());
  return e;
}

Element Reader::readElement(uint8_t tag) {
  if (data_.empty()) {
    throwSyntaxError("sequence truncated");
  }
  if (data_[0] != tag) {
    throwStructureError("tags don't match (expected " + hexByte(tag) + ", found " +
                        hexByte(data_[0]) + ")");
  }
  return readElement();
}

std::optional<Element> Reader::readOptional(uint8_t tag) {
  if (!peekTag(tag)) {
    return std::nullopt;
  }
  return readElement();
}

ByteView Reader::readInteger(uint8_t tag) { return readValue(*this, tag, integerFault); }

int64_t Reader::readInt64(uint8_t tag) {
  return committed(*this, [tag](Reader& r) {
    const ByteView v = r.readInteger(tag);
    if (v.size() > 8) {
      throwStructureError("integer too large");
    }
    // Sign-extend from the first content octet.
    uint64_t value = (v[0] & 0x80) ? ~uint64_t{0} : 0;
    for (uint8_t b : v) {
      value = (value << 8) | b;
    }
    return static_cast<int64_t>(value);
  });
}

ByteView Reader::readOid(uint8_t tag) { return readValue(*this, tag, oidFault); }

BitString Reader::readBitString(uint8_t tag) {
  const ByteView v = readValue(*this, tag, bitStringFault);
  return BitString{v.subspan(1), v[0]};
}

void Reader::readNull(uint8_t tag) { readValue(*this, tag, nullFault); }

bool Reader::readBoolean(uint8_t tag) { return readValue(*this, tag, booleanFault)[0] == 0xFF; }

void Reader::expectEnd() const {
  if (!data_.empty()) {
    throwSyntaxError("trailing data");
  }
}

AlgorithmIdentifier readAlgorithmIdentifier(Reader& reader) {
  return committed(reader, [](Reader& r) {
    Reader algorithm = r.readSequence();
    AlgorithmIdentifier id{algorithm.readOid(), std::nullopt};
    if (!algorithm.empty()) {
      id.parameters = algorithm.readElement();
    }
    return id;
  });
}

std::string oidToString(ByteView oid) {
  std::string out;
  DecimalArc arc;
  bool first = true;
  for (uint8_t b : oid) {
    arc.appendBase128(b & 0x7F);
    if (b & 0x80) {
      continue;
    }
    if (first) {
      // X.690 8.19.4: the first subidentifier packs the first two arcs as
      // 40 * arc0 + arc1, with arc0 of 0, 1 or 2 and arc1 unbounded for 2.
      const uint32_t arc0 = arc.below(40) ? 0 : (arc.below(80) ? 1 : 2);
      arc.subtract(40 * arc0);
      out += std::to_string(arc0);
      first = false;
    }
    out += '.';
    out += arc.toString();
    arc = DecimalArc();
  }
  return out;
}

}  // namespace convert::der
