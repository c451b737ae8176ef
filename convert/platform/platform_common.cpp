// The parts of the platform layer that both hosts share.
#include "platform/platform_common.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "conversion_error.h"
#include "platform/platform.h"

namespace convert::platform {

void fail(std::string_view operation, const std::string& path, int code) {
  throw ConversionError(std::string(operation) + " " + path + ": " + systemErrorText(code));
}

void throwIsADirectory(const std::string& path) {
  throw ConversionError("open " + path + ": is a directory");
}

void refuseInput(const std::string& path, const FileIdentity& output,
                 std::span<const FileIdentity> inputs) {
  for (const FileIdentity& input : inputs) {
    if (input == output) {
      throw ConversionError("open " + path + ": is also an input file");
    }
  }
}

std::string withoutTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

Creation createUnderFreshName(const std::string& path,
                              const std::function<Creation(const std::string& name)>& create) {
  Creation result = Creation::nameTaken;
  for (int attempt = 0; attempt < 100 && result == Creation::nameTaken; ++attempt) {
    result = create(temporaryNameBeside(path));
  }
  return result;
}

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
