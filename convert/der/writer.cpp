#include "der/writer.h"

#include "der/reader.h"

namespace convert::der {
namespace {

// X.690 10.1: definite form, as few octets as possible. Below 128 the short
// form; otherwise 80 + the count of length octets, then the length
// big-endian without leading zero octets (8.1.3.5).
void appendLength(SecureBytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[sizeof(size_t)];
  size_t count = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) {
    octets[count++] = static_cast<uint8_t>(rest & 0xFF);
  }
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) {
    out.push_back(octets[--count]);
  }
}

template <class Children>
SecureBytes joined(uint8_t tag, const Children& children) {
  size_t total = 0;
  for (const auto& child : children) {
    total += std::size(child);
  }
  SecureBytes contents;
  contents.reserve(total);
  for (const auto& child : children) {
    contents.insert(contents.end(), std::begin(child), std::end(child));
  }
  return element(tag, contents);
}

}  // namespace

SecureBytes element(uint8_t tag, ByteView contents) {
  SecureBytes out;
  out.reserve(1 + 1 + sizeof(size_t) + contents.size());
  out.push_back(tag);
  appendLength(out, contents.size());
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

}  // namespace convert::der
