// Helpers shared by the unit tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bytes.h"

namespace testing_support {

using convert::Bytes;
using convert::ByteView;

// "30 03 02 01 05" or "3003020105": blanks are ignored.
Bytes fromHex(std::string_view hex);
std::string toHex(ByteView bytes);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, ByteView bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// A path below tests/testdata.
std::filesystem::path testdata(const std::string& relative);

// Runs a shell command; returns its exit status and, if output is given,
// what it printed on stdout and stderr together.
int run(const std::string& command, std::string* output = nullptr);

// A fresh folder removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
