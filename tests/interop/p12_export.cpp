// Test driver for the interoperability suite: writes one PKCS#12 file through
// the library's conversion, exactly as the window's Export command does.
//
//   p12_export <cert.pem> <key.pem> <ca.pem> <out.p12> <password>
//
// Exits 0 once the file is written; on a ConversionError prints its text on
// stderr and exits 1. Not part of the program, which has no command line.
#include <cstdio>

#include "convert.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: p12_export <cert.pem> <key.pem> <ca.pem> <out.p12> <password>\n", stderr);
    return 2;
  }
  try {
    convert::convertPEMtoP12(argv[1], argv[2], argv[3], argv[4], argv[5]);
  } catch (const convert::ConversionError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
