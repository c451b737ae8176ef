// A certificate with a great many extensions, for the hostile-input test
// and the benchmark of the duplicate-extension check.
#pragma once

#include <cstddef>
#include <vector>

#include "bytes.h"
#include "der/reader.h"
#include "der/writer.h"
#include "pem/pem.h"

namespace testing_support {

// The certificate of the first block of pem with its extensions replaced by
// count private ones, 1.3.6.1.4.1.99999.i, each with an empty value; with
// duplicateLast the last one repeats the first. The signature is kept: the
// parser does not check it.
inline convert::Bytes certificateWithExtensions(convert::ByteView pem, size_t count,
                                                bool duplicateLast) {
  namespace der = convert::der;
  using convert::Bytes;
  using convert::SecureBytes;
  const auto block = convert::pem::nextPEMBlock(pem);
  der::Reader outer(block->block.bytes);
  der::Reader certificate = outer.readSequence();
  der::Reader tbs = certificate.readSequence();
  std::vector<SecureBytes> fields;
  while (!tbs.empty()) {
    const der::Element field = tbs.readElement();
    if (field.tag != der::contextConstructed(3)) {
      fields.emplace_back(field.raw.begin(), field.raw.end());
    }
  }
  std::vector<SecureBytes> extensions;
  for (size_t i = 0; i < count; ++i) {
    Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F};
    const size_t arc = duplicateLast && i + 1 == count ? 0 : i;
    Bytes digits;
    for (size_t v = arc; digits.empty() || v != 0; v >>= 7) {
      digits.insert(digits.begin(), static_cast<uint8_t>((v & 0x7F) | (digits.empty() ? 0 : 0x80)));
    }
    oid.insert(oid.end(), digits.begin(), digits.end());
    extensions.push_back(der::sequence({der::oid(oid), der::octetString({})}));
  }
  fields.push_back(der::explicitTag(3, der::sequence(extensions)));
  const der::Element signatureAlgorithm = certificate.readElement();
  const SecureBytes cert =
      der::sequence({der::sequence(fields), signatureAlgorithm.raw, certificate.rest()});
  return Bytes(cert.begin(), cert.end());
}

}  // namespace testing_support
