#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "convert.h"
#include "test_support.h"

namespace convert::platform {
namespace {

using testing_support::expectFailure;
using testing_support::readFile;
using testing_support::ResourceLimit;
using testing_support::TempDir;
using testing_support::writeFile;

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SystemErrorText, IsTheSystemsMessage) {
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(systemErrorText(EISDIR), "Is a directory");
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  Bytes big(300000);
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  writeFile(dir / "big", big);
  writeFile(dir / "empty", std::string_view());
  const SecureBytes read = readWholeFile((dir / "big").string());
  EXPECT_EQ(Bytes(read.begin(), read.end()), big);
  EXPECT_TRUE(readWholeFile((dir / "empty").string()).empty());
}

TEST(ReadWholeFile, Failures) {
  TempDir dir;
  const std::string missing = (dir / "missing.pem").string();
  expectFailure([&] { readWholeFile(missing); }, "open " + missing + ": No such file or directory");
  expectFailure([&] { readWholeFile(dir.path().string()); },
                "read " + dir.path().string() + ": Is a directory");
}

TEST(ReplaceFile, CreatesAFileForItsOwnerOnly) {
  TempDir dir;
  const auto path = dir / "out.p12";
  replaceFile(path.string(), asBytes("first"));
  EXPECT_EQ(readFile(path), Bytes({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"out.p12"});
}

TEST(ReplaceFile, ReplacesAnEarlierFileEvenReadOnly) {
  TempDir dir;
  const auto path = dir / "out.p12";
  writeFile(path, std::string_view("a much longer earlier content"));
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  replaceFile(path.string(), asBytes("new"));
  EXPECT_EQ(readFile(path), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(modeOf(path), 0600u);
  replaceFile(path.string(), asBytes("again"));
  EXPECT_EQ(readFile(path).size(), 5u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"out.p12"});
}

TEST(ReplaceFile, FailuresLeaveEverythingAsItWas) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  writeFile(dir / "folder" / "inside", std::string_view("kept"));
  const std::string folder = (dir / "folder").string();
  const std::string noFolder = (dir / "missing" / "out.p12").string();

  expectFailure([&] { replaceFile(folder, asBytes("x")); }, "open " + folder + ": is a directory");
  expectFailure([&] { replaceFile(noFolder, asBytes("x")); },
                "open " + noFolder + ": No such file or directory");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"folder"});
  EXPECT_EQ(entriesOf(dir / "folder"), std::set<std::string>{"inside"});
}

// A write that the system refuses half way (here: over the file size
// limit) reports the path and leaves the earlier file whole.
TEST(ReplaceFile, WriteFailureKeepsTheEarlierFile) {
  TempDir dir;
  const auto path = dir / "out.p12";
  writeFile(path, std::string_view("earlier"));

  const Bytes data(10000, 0xAB);
  expectFailure(
      [&] {
        const ResourceLimit limit(RLIMIT_FSIZE, 4096);
        replaceFile(path.string(), data);
      },
      "write " + path.string() + ": File too large");
  EXPECT_EQ(readFile(path), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"out.p12"});
}

TEST(SecureRandom, FillsEveryByte) {
  Bytes a(64, 0);
  Bytes b(64, 0);
  secureRandom(a);
  secureRandom(b);
  EXPECT_NE(a, b);
  // 64 random bytes with no zero run of 16 at the end: the tail was filled.
  EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](uint8_t x) { return x == 0; }));
}

}  // namespace
}  // namespace convert::platform
