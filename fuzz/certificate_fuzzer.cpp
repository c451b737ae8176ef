// The strict DER reader under the X.509 certificate parser.
#include "fuzz_support.h"
#include "x509/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectCleanOutcome([&] {
    convert::ByteView der(data, size);
    convert::x509::Certificate cert = convert::x509::parseCertificate(der);
    // An accepted certificate is valid DER throughout and kept byte for byte.
    fuzz_support::walkDer(cert.der);
    if (cert.der.size() != size) {
      std::abort();
    }
  });
  return 0;
}
