#include "der/writer.h"

#include <array>

#include "der/integer.h"
#include "der/tags.h"

namespace convert::der {
namespace {

// Tag and length octets of one element.
struct Header {
  std::array<uint8_t, 2 + sizeof(size_t)> octets{};
  size_t size = 0;
  ByteView view() const { return ByteView(octets).first(size); }
};

// X.690 10.1: definite form, as few octets as possible. Below 128 the short
// form; otherwise 80 + the count of length octets, then the length
// big-endian without leading zero octets (8.1.3.5).
Header headerOf(uint8_t tag, size_t length) {
  Header h;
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
  size_t total = 0;
  for (const auto& child : children) {
    total += std::size(child);
  }
  const Header header = headerOf(tag, total);
  SecureBytes out;
  out.reserve(header.size + total);
  out.insert(out.end(), header.view().begin(), header.view().end());
  for (const auto& child : children) {
    out.insert(out.end(), std::begin(child), std::end(child));
  }
  return out;
}

}  // namespace

SecureBytes element(uint8_t tag, ByteView contents) {
  const Header header = headerOf(tag, contents.size());
  SecureBytes out;
  out.reserve(header.size + contents.size());
  out.insert(out.end(), header.view().begin(), header.view().end());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

SecureBytes sequence(std::initializer_list<ByteView> children) {
  return joined(kSequence, children);
}

SecureBytes sequence(std::span<const SecureBytes> children) { return joined(kSequence, children); }

SecureBytes set(std::initializer_list<ByteView> children) { return joined(kSet, children); }

SecureBytes set(std::span<const SecureBytes> children) { return joined(kSet, children); }

SecureBytes integer(ByteView unsignedMagnitude) {
  ByteView magnitude = integerMagnitude(unsignedMagnitude);
  SecureBytes contents;
  contents.reserve(magnitude.size() + 1);
  // X.690 8.3.1-2: at least one octet, and a positive value never has its
  // top bit set.
  if (magnitude.empty() || (magnitude[0] & 0x80) != 0) {
    contents.push_back(0x00);
  }
  contents.insert(contents.end(), magnitude.begin(), magnitude.end());
  return element(kInteger, contents);
}

SecureBytes integer(int64_t value) {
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
  return element(kInteger, ByteView(octets).subspan(start));
}

SecureBytes octetString(ByteView contents) { return element(kOctetString, contents); }

SecureBytes oid(ByteView contents) { return element(kOid, contents); }

SecureBytes null() { return element(kNull, {}); }

SecureBytes bitString(ByteView bytes) {
  SecureBytes contents;
  contents.reserve(bytes.size() + 1);
  contents.push_back(0x00);
  contents.insert(contents.end(), bytes.begin(), bytes.end());
  return element(kBitString, contents);
}

SecureBytes explicitTag(uint8_t n, ByteView innerElement) {
  return element(contextConstructed(n), innerElement);
}

SecureBytes implicitPrimitive(uint8_t n, ByteView contents) {
  return element(contextPrimitive(n), contents);
}

void Writer::appendHeader(uint8_t tag, size_t length) { append(headerOf(tag, length).view()); }

void Writer::append(ByteView bytes) {
  if (!counting()) {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
  }
  size_ += bytes.size();
}

void Writer::appendRepeated(size_t count, uint8_t value) {
  if (!counting()) {
    out_->insert(out_->end(), count, value);
  }
  size_ += count;
}

void Writer::element(uint8_t tag, ByteView contents) {
  appendHeader(tag, contents.size());
  append(contents);
}

std::span<uint8_t> Writer::writtenBetween(size_t begin, size_t end) {
  if (counting()) {
    return {};
  }
  return std::span<uint8_t>(*out_).subspan(begin, end - begin);
}

}  // namespace convert::der
