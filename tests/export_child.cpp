// One conversion in a process of its own, for tests that look at the whole
// process: its peak resident memory, and how it copes with OpenSSL's setup.
//   export_child CERT KEY CA OUT PASSWORD
// Prints "ok <before> <after>", the peak resident set (VmHWM, kB) before
// and after the conversion, or "failure: <text>" and on a second line
// "peak <before> <after>".
#include <cstdio>
#include <fstream>
#include <string>

#include "convert.h"

namespace {

long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: export_child CERT KEY CA OUT PASSWORD\n");
    return 2;
  }
  const long before = peakResidentKb();
  try {
    convert::convertPEMtoP12(argv[1], argv[2], argv[3], argv[4], argv[5]);
  } catch (const convert::ConversionError& e) {
    std::printf("failure: %s\npeak %ld %ld\n", e.what(), before, peakResidentKb());
    return 0;
  }
  std::printf("ok %ld %ld\n", before, peakResidentKb());
  return 0;
}
