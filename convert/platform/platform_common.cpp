// The parts of the platform layer that both hosts share.
#include <cstdint>
#include <string>

#include "conversion_error.h"
#include "platform/platform.h"

namespace convert::platform {

std::string folderOf(const std::string& path) {
#ifdef _WIN32
  constexpr const char* kSeparators = "/\\:";
#else
  constexpr const char* kSeparators = "/";
#endif
  const size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void throwTooLargeToRead(const std::string& path) {
  throw ConversionError("read " + path + ": file too large to hold in memory");
}

std::string temporaryNameBeside(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = folderOf(path) + ".pfxpack-";
  uint8_t random[12];
  secureRandom(random);
  for (const uint8_t b : random) {
    name += kDigits[b % 36];
  }
  name += ".tmp";
  return name;
}

}  // namespace convert::platform
