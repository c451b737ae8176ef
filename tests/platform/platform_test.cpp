#include "platform/platform.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <set>

#include "convert.h"
#include "test_support.h"

namespace convert::platform {
namespace {

using testing_support::ChildOutcome;
using testing_support::expectFailure;
using testing_support::failureOf;
using testing_support::readFile;
using testing_support::ResourceLimit;
using testing_support::runInChild;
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

// Reading memory is measured in a child process, whose peak resident size
// the kernel keeps; AddressSanitizer's shadow and quarantine blur it.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "peak memory is not measured under ASan"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() (void)0
#endif

// The peak resident bytes of a child that reads path.
double peakOfReading(const std::filesystem::path& path, size_t expectedSize) {
  const ChildOutcome child = runInChild([&] {
    return std::to_string(readWholeFile(path.string()).size());
  });
  EXPECT_EQ(child.text, std::to_string(expectedSize));
  return static_cast<double>(child.peakKiB) * 1024;
}

// A file is held once while it is read. Before, the buffer grew past the
// known size to see the end and the copy held it twice: 64 MiB more file
// cost 128 MiB more memory.
TEST(ReadWholeFile, HoldsAFileOnceWhileReadingIt) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDir dir;
  constexpr size_t kSmall = size_t{32} << 20;
  constexpr size_t kLarge = size_t{96} << 20;
  writeFile(dir / "small", std::string_view());
  writeFile(dir / "large", std::string_view());
  std::filesystem::resize_file(dir / "small", kSmall);
  std::filesystem::resize_file(dir / "large", kLarge);
  const double small = peakOfReading(dir / "small", kSmall);
  const double large = peakOfReading(dir / "large", kLarge);
  const double perByte = (large - small) / static_cast<double>(kLarge - kSmall);
  std::cout << "peak of reading: " << small / (1 << 20) << " MiB for 32 MiB, " << large / (1 << 20)
            << " MiB for 96 MiB: " << perByte << " bytes of memory per byte of file\n";
  EXPECT_GT(perByte, 0.9);
  EXPECT_LT(perByte, 1.25);
}

// Above 256 MiB an input is refused, counted while reading: /dev/zero and
// /dev/urandom never end and used to grow until memory ran out. The child
// may grow by 1 GiB, so that a regression ends in a failed allocation.
TEST(ReadWholeFile, RefusesInputsLargerThanTheLimit) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDir dir;
  const auto sparse = dir / "sparse.pem";
  writeFile(sparse, std::string_view());
  std::filesystem::resize_file(sparse, kMaxInputFileSize + 1);
  for (const std::string& path : {sparse.string(), std::string("/dev/zero"), std::string("/dev/urandom")}) {
    SCOPED_TRACE(path);
    const ChildOutcome child = runInChild(
        [&] { return failureOf([&] { readWholeFile(path); }); }, size_t{1} << 30);
    EXPECT_EQ(child.text, "read " + path + ": file too large to hold in memory");
    // The limit, the last chunk read past it and the program itself.
    EXPECT_LT(child.peakKiB, 400L << 10);
  }
}

// A FIFO without a writer reads as empty instead of blocking open(2) for
// good; the guard opens it for writing after 30 s to end a hang.
TEST(ReadWholeFile, FifoWithoutWriterReadsAsEmpty) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return readWholeFile(fifo.string()).size(); });
  const bool finished = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!finished) {
    ::close(::open(fifo.c_str(), O_RDWR));
  }
  EXPECT_TRUE(finished) << "open blocked on a FIFO without a writer";
  EXPECT_EQ(read.get(), 0u);
}

// A FIFO that is being fed is read to its end, across many pipe buffers.
TEST(ReadWholeFile, FedFifoIsReadToItsEnd) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, this end never waits and counts as a
  // writer until it is closed.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  auto read = std::async(std::launch::async, [&] { return readWholeFile(fifo.string()); });
  Bytes sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<uint8_t>(i * 13 + i / 4099);
  }
  for (size_t done = 0; done < sent.size();) {
    const ssize_t n = ::write(writer, sent.data() + done, std::min<size_t>(sent.size() - done, 10000));
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  ::close(writer);
  const SecureBytes received = read.get();
  EXPECT_EQ(Bytes(received.begin(), received.end()), sent);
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
