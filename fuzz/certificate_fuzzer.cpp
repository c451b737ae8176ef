// The strict DER reader under the X.509 certificate parser, as the leaf and
// as a CA certificate.
#include <algorithm>
#include <cstdlib>

#include "fuzz_support.h"
#include "x509/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const convert::ByteView der(data, size);
  bool asLeaf = false;
  bool asCa = false;
  fuzz_support::expectCleanOutcome([&] {
    convert::x509::Certificate cert = convert::x509::parseCertificate(der);
    asLeaf = true;
    // An accepted certificate is kept byte for byte. (Elements after the
    // last field the parser reads are skipped as whole TLVs, not walked, so
    // "valid DER throughout" is no property of it.)
    if (cert.der.size() != size) {
      std::abort();
    }
  });
  // A CA certificate is read by the leaf's rules less the key checks: what
  // the leaf's rules accept, it accepts, and keeps byte for byte.
  fuzz_support::expectCleanOutcome([&] {
    const convert::x509::Certificate ca = convert::x509::parseCaCertificate(der);
    if (!std::ranges::equal(ca.der, der)) {
      std::abort();
    }
    asCa = true;
  });
  if (asLeaf && !asCa) {
    std::abort();
  }
  return 0;
}
