#include "der/writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "der/integer.h"
#include "der/reader.h"
#include "der/tags.h"

namespace convert::der {
namespace {

// Tag and length octets of one element.
struct HeaderOctets {
  std::array<uint8_t, 2 + sizeof(size_t)> octets{};
  size_t size = 0;
  ByteView view() const { return ByteView(octets).first(size); }
};

// X.690 10.1: definite form, as few octets as possible. Below 128 the short
// form; otherwise 80 + the count of length octets, then the length
// big-endian without leading zero octets (8.1.3.5).
HeaderOctets headerOf(uint8_t tag, size_t length) {
  HeaderOctets h;
  h.octets[h.size++] = tag;
  if (length < 0x80) {
    h.octets[h.size++] = static_cast<uint8_t>(length);
    return h;
  }
  size_t count = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) {
    ++count;
  }
  h.octets[h.size++] = static_cast<uint8_t>(0x80 | count);
  while (count > 0) {
    h.octets[h.size++] = static_cast<uint8_t>(length >> (8 * --count));
  }
  return h;
}

template <class Children>
SecureBytes joined(uint8_t tag, const Children& children) {
  Builder b;
  b.element(tag, [&] {
    for (const auto& child : children) {
      b.append(child);
    }
  });
  return std::move(b).finish();
}

}  // namespace

template <class Buffer>
void BasicBuilder<Buffer>::requireUsable() const {
  if (spoilt_) {
    throw std::logic_error("der: the builder was left by an exception");
  }
}

template <class Buffer>
void BasicBuilder<Buffer>::begin(uint8_t tag) {
  requireUsable();
  out_.push_back(tag);
  out_.push_back(0);  // the length, once the contents are known
  open_.push_back(out_.size());
}

// X.690 10.1: definite form, as few octets as possible. The placeholder
// holds a short-form length; a longer one moves the contents up.
template <class Buffer>
void BasicBuilder<Buffer>::end() {
  requireUsable();
  const size_t start = open_.back();
  open_.pop_back();
  const HeaderOctets header = headerOf(0, out_.size() - start);
  const ByteView length = header.view().subspan(1);
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), length.size() - 1, 0);
  std::copy(length.begin(), length.end(), out_.begin() + static_cast<std::ptrdiff_t>(start - 1));
}

template <class Buffer>
void BasicBuilder<Buffer>::sortSetOfContents() {
  requireUsable();
  const std::span<uint8_t> contents = openContents();
  // The elements as this builder wrote them, which the strict reader reads.
  std::vector<ByteView> elements;
  for (Reader reader(contents); !reader.empty();) {
    elements.push_back(reader.readElement().raw);
  }
  // X.690 11.6 compares encodings as octet strings, the shorter padded with
  // zero octets; no whole element is a prefix of another, so that is the
  // plain lexicographic order.
  std::sort(elements.begin(), elements.end(),
            [](ByteView a, ByteView b) { return std::ranges::lexicographical_compare(a, b); });
  Buffer sorted;
  sorted.reserve(contents.size());
  for (const ByteView e : elements) {
    sorted.insert(sorted.end(), e.begin(), e.end());
  }
  std::copy(sorted.begin(), sorted.end(), contents.begin());
}

template <class Buffer>
void BasicBuilder<Buffer>::element(uint8_t tag, ByteView contents) {
  requireUsable();
  const HeaderOctets header = headerOf(tag, contents.size());
  out_.insert(out_.end(), header.view().begin(), header.view().end());
  out_.insert(out_.end(), contents.begin(), contents.end());
}

template <class Buffer>
void BasicBuilder<Buffer>::integer(ByteView unsignedMagnitude) {
  const ByteView magnitude = integerMagnitude(unsignedMagnitude);
  element(kInteger, [&] {
    // X.690 8.3.1-2: at least one octet, and a positive value never has
    // its top bit set.
    if (magnitude.empty() || (magnitude[0] & 0x80) != 0) {
      out_.push_back(0x00);
    }
    append(magnitude);
  });
}

template <class Buffer>
void BasicBuilder<Buffer>::integer(int64_t value) {
  uint8_t octets[8];
  for (size_t i = 0; i < 8; ++i) {
    octets[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (7 - i)));
  }
  // X.690 8.3.2: drop leading octets while the first nine bits are all
  // zeros or all ones.
  size_t start = 0;
  while (start < 7 && ((octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ||
                       (octets[start] == 0xFF && (octets[start + 1] & 0x80) != 0))) {
    ++start;
  }
  element(kInteger, ByteView(octets).subspan(start));
}

template <class Buffer>
void BasicBuilder<Buffer>::bitString(ByteView bytes) {
  element(kBitString, [&] {
    out_.push_back(0x00);
    append(bytes);
  });
}

template <class Buffer>
void BasicBuilder<Buffer>::append(ByteView bytes) {
  requireUsable();
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

template <class Buffer>
void BasicBuilder<Buffer>::appendRepeated(size_t count, uint8_t value) {
  requireUsable();
  out_.insert(out_.end(), count, value);
}

template <class Buffer>
std::span<uint8_t> BasicBuilder<Buffer>::openContents() {
  requireUsable();
  const size_t start = open_.empty() ? 0 : open_.back();
  return std::span<uint8_t>(out_).subspan(start);
}

template <class Buffer>
Buffer BasicBuilder<Buffer>::finish() && {
  requireUsable();
  if (!open_.empty()) {
    throw std::logic_error("der: finish() inside an element");
  }
  return std::move(out_);
}

template class BasicBuilder<Bytes>;
template class BasicBuilder<SecureBytes>;

SecureBytes element(uint8_t tag, ByteView contents) {
  Builder b;
  b.element(tag, contents);
  return std::move(b).finish();
}

SecureBytes sequence(std::initializer_list<ByteView> children) {
  return joined(kSequence, children);
}

SecureBytes sequence(std::span<const SecureBytes> children) { return joined(kSequence, children); }

SecureBytes set(std::initializer_list<ByteView> children) { return joined(kSet, children); }

SecureBytes set(std::span<const SecureBytes> children) { return joined(kSet, children); }

SecureBytes integer(ByteView unsignedMagnitude) {
  Builder b;
  b.integer(unsignedMagnitude);
  return std::move(b).finish();
}

SecureBytes integer(int64_t value) {
  Builder b;
  b.integer(value);
  return std::move(b).finish();
}

SecureBytes octetString(ByteView contents) { return element(kOctetString, contents); }

SecureBytes oid(ByteView contents) { return element(kOid, contents); }

SecureBytes null() { return element(kNull, {}); }

SecureBytes bitString(ByteView bytes) {
  Builder b;
  b.bitString(bytes);
  return std::move(b).finish();
}

SecureBytes explicitTag(uint8_t n, ByteView innerElement) {
  return element(contextConstructed(n), innerElement);
}

SecureBytes implicitPrimitive(uint8_t n, ByteView contents) {
  return element(contextPrimitive(n), contents);
}

}  // namespace convert::der
