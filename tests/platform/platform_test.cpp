#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include "convert.h"
#include "test_support.h"

namespace convert::platform {
namespace {

using testing_support::ChildOutcome;
using testing_support::entriesOf;
using testing_support::expectFailure;
using testing_support::expectOutcome;
using testing_support::failureOf;
using testing_support::readFile;
using testing_support::ResourceLimit;
using testing_support::runInChild;
using testing_support::TempDir;
using testing_support::writeFile;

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
  const ChildOutcome child =
      runInChild([&] { return std::to_string(readWholeFile(path.string()).size()); });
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
  for (const std::string& path :
       {sparse.string(), std::string("/dev/zero"), std::string("/dev/urandom")}) {
    SCOPED_TRACE(path);
    const ChildOutcome child =
        runInChild([&] { return failureOf([&] { readWholeFile(path); }); }, size_t{1} << 30);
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
    const ssize_t n =
        ::write(writer, sent.data() + done, std::min<size_t>(sent.size() - done, 10000));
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

// Waits until the FIFO read through reader is full, then closes reader:
// the write that waits meets a FIFO whose reader has gone. Gives up once
// the export is over, had it ended before.
std::thread closeReaderOnceFull(int reader, const std::atomic<bool>& over) {
  return std::thread([reader, &over] {
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    for (int queued = 0; queued < capacity && !over;) {
      ::ioctl(reader, FIONREAD, &queued);
      std::this_thread::yield();
    }
    ::close(reader);
  });
}

// The signals that a write may raise are the library's to handle, in a
// process whose dispositions are the defaults (a child of this test): a
// FIFO whose reader has gone fails with EPIPE's text where SIGPIPE would
// end the process, and the file size limit with EFBIG's where SIGXFSZ
// would (WriteFailureKeepsTheEarlierFile). The caller's signal mask and
// dispositions are as they were, and a SIGPIPE that the caller had blocked
// and pending before stays pending. Before, only the window's main()
// ignoring both kept a write from ending the process.
TEST(ReplaceFile, WritesThatWouldRaiseASignalFailWithTheirText) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ChildOutcome child = runInChild([&] {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    std::string report;
    const auto exportIntoAbandonedFifo = [&] {
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      std::atomic<bool> over = false;
      std::thread closer = closeReaderOnceFull(reader, over);
      report += failureOf([&] { replaceFile(fifo.string(), Bytes(size_t{1} << 20, 0x5A)); });
      over = true;
      closer.join();
    };
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    exportIntoAbandonedFifo();
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    sigset_t pending;
    ::sigpending(&pending);
    report += std::string(sigismember(&after, SIGPIPE) == sigismember(&before, SIGPIPE) &&
                                  sigismember(&after, SIGXFSZ) == sigismember(&before, SIGXFSZ)
                              ? " | mask kept"
                              : " | mask changed");
    report += sigismember(&pending, SIGPIPE) == 1 ? ", SIGPIPE left pending" : "";
    struct sigaction disposition {};
    ::sigaction(SIGPIPE, nullptr, &disposition);
    report +=
        disposition.sa_handler == SIG_DFL ? ", default disposition\n" : ", disposition changed\n";

    // The caller's own SIGPIPE, blocked and pending before the export.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    ::raise(SIGPIPE);
    exportIntoAbandonedFifo();
    ::sigpending(&pending);
    report += sigismember(&pending, SIGPIPE) == 1 ? " | the caller's SIGPIPE still pending"
                                                  : " | the caller's SIGPIPE taken";
    return report;
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
  const std::string brokenPipe = "write " + fifo.string() + ": Broken pipe";
  EXPECT_EQ(child.text, brokenPipe + " | mask kept, default disposition\n" + brokenPipe +
                            " | the caller's SIGPIPE still pending");
}

// Symbolic links at the output path are followed through all their levels
// and the file they name is replaced in its own folder; a dangling link
// creates its target. Before, the link itself became a regular file and
// its target kept the old content.
TEST(ReplaceFile, FollowsLinksToTheFileTheyName) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  writeFile(dir / "real" / "out.p12", std::string_view("earlier"));
  std::filesystem::create_symlink("real/out.p12", dir / "relative");
  std::filesystem::create_symlink(dir / "relative", dir / "absolute");
  std::filesystem::create_symlink("real/new.p12", dir / "dangling");
  const struct {
    const char* link;
    const char* target;
  } cases[] = {{"relative", "out.p12"}, {"absolute", "out.p12"}, {"dangling", "new.p12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    replaceFile((dir / c.link).string(), asBytes(c.link));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / c.link));
    EXPECT_EQ(readFile(dir / "real" / c.target), Bytes(c.link, c.link + strlen(c.link)));
    EXPECT_EQ(modeOf(dir / "real" / c.target), 0600u);
  }
  EXPECT_EQ(entriesOf(dir.path()),
            (std::set<std::string>{"absolute", "dangling", "real", "relative"}));
  EXPECT_EQ(entriesOf(dir / "real"), (std::set<std::string>{"new.p12", "out.p12"}));
}

// The path of the file written, as the kernel resolved the output path:
// absolute for a relative name (against the working folder), with the
// links of its folders and of the name itself followed, a device or FIFO
// named by its own path. Before, the window showed the name as typed
// ("saved at site.pfx"), which does not say where the file is.
TEST(ReplaceFile, ReturnsTheAbsolutePathOfTheFileWritten) {
  TempDir dir;
  const std::filesystem::path real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(dir / "releases");
  std::filesystem::create_directory(dir / "releases" / "v1");
  std::filesystem::create_directory_symlink("releases/v1", dir / "current");
  std::filesystem::create_symlink("current/linked.p12", dir / "link");
  writeFile(dir / "releases" / "v1" / "earlier.p12", std::string_view("earlier"));
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir / "current");
  const struct {
    const char* path;
    std::filesystem::path written;
  } cases[] = {
      {"site.p12", real / "releases/v1/site.p12"},
      {"./earlier.p12", real / "releases/v1/earlier.p12"},
      {"../v1/../../current/in-current.p12", real / "releases/v1/in-current.p12"},
      {"../../link", real / "releases/v1/linked.p12"},
      {"../../fifo", real / "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string written;
    EXPECT_EQ(failureOf([&] { written = replaceFile(c.path, asBytes("new")); }), "ok");
    EXPECT_EQ(written, c.written.string());
  }
  std::filesystem::current_path(saved);
  ::close(reader);
  EXPECT_EQ(replaceFile("/dev/null", asBytes("new")), "/dev/null");
  EXPECT_EQ(entriesOf(dir / "releases" / "v1"),
            (std::set<std::string>{"earlier.p12", "in-current.p12", "linked.p12", "site.p12"}));
}

// Before, a loop and a link into a missing folder were replaced by a file.
TEST(ReplaceFile, LinksThatLeadNowhereAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  std::filesystem::create_symlink("missing/out.p12", dir / "nowhere");
  std::filesystem::create_symlink("folder", dir / "to-folder");
  const struct {
    const char* link;
    const char* failure;
  } cases[] = {
      {"loop-a", "Too many levels of symbolic links"},
      {"nowhere", "No such file or directory"},
      {"to-folder", "is a directory"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.link).string();
    expectFailure([&] { replaceFile(path, asBytes("x")); }, "open " + path + ": " + c.failure);
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << path;
  }
  EXPECT_EQ(entriesOf(dir / "folder"), std::set<std::string>{});
}

// Devices, FIFOs and sockets at the output path are written in place with
// create-or-truncate, and stay what they are. Before, each was replaced by
// a regular file: as root, /dev/null would have become a key file. As root
// the test makes its own device nodes, so nothing outside it is at stake.
TEST(ReplaceFile, WritesDevicesFifosAndSocketsInPlace) {
  TempDir dir;
  std::string null = "/dev/null";
  std::string full = "/dev/full";
  if (::geteuid() == 0) {
    null = (dir / "null").string();
    full = (dir / "full").string();
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      GTEST_SKIP() << "cannot make device nodes: " << systemErrorText(errno);
    }
  }
  expectOutcome([&] { replaceFile(null, asBytes("key")); }, "ok");
  expectFailure([&] { replaceFile(full, asBytes("key")); },
                "write " + full + ": No space left on device");
  EXPECT_TRUE(std::filesystem::is_character_file(null));
  EXPECT_TRUE(std::filesystem::is_character_file(full));

  // A FIFO with a reader receives the bytes; without one it is refused at
  // once (open(2) for writing would wait for a reader).
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expectFailure([&] { replaceFile(fifo.string(), asBytes("key")); },
                "open " + fifo.string() + ": No such device or address");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  expectOutcome([&] { replaceFile(fifo.string(), asBytes("key")); }, "ok");
  char received[8] = {};
  EXPECT_EQ(::read(reader, received, sizeof received), 3);
  ::close(reader);
  EXPECT_EQ(std::string(received), "key");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // A socket cannot be opened as a file.
  const auto socketPath = dir / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  expectFailure([&] { replaceFile(socketPath.string(), asBytes("key")); },
                "open " + socketPath.string() + ": No such device or address");
  ::close(listener);
  EXPECT_TRUE(std::filesystem::is_socket(socketPath));
}

// Targets without a name in a folder are written in place through what the
// system resolved: a pipe (also as /dev/stdout), a memfd, a deleted file.
// Before, the text of the /proc link was taken for a path: a pipe failed
// with "No such file or directory", a memfd became a new file
// "/memfd:out (deleted)" and a deleted file a new "gone.p12 (deleted)"
// beside it, each leaving the target as it was.
TEST(ReplaceFile, WritesFilesWithoutANameInPlace) {
  TempDir dir;
  const auto self = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  // The bytes the descriptor holds from the start (a file) or has queued (a pipe).
  const auto contentAt = [](int fd) {
    char buffer[64] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };

  // Non-blocking, so that reading what never came fails instead of waiting.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
  expectOutcome([&] { replaceFile(self(pipeEnds[1]), asBytes("through a pipe")); }, "ok");
  char received[32] = {};
  EXPECT_EQ(::read(pipeEnds[0], received, sizeof received), 14);
  EXPECT_EQ(std::string(received), "through a pipe");

  const ChildOutcome child = runInChild([&] {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    return failureOf([&] { replaceFile("/dev/stdout", asBytes("to stdout")); });
  });
  EXPECT_EQ(child.text, "ok");
  char fromChild[32] = {};
  EXPECT_EQ(::read(pipeEnds[0], fromChild, sizeof fromChild), 9);
  EXPECT_EQ(std::string(fromChild), "to stdout");
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  const int memfd = ::memfd_create("out", MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(::write(memfd, "a much longer earlier content", 29), 29);
  expectOutcome([&] { replaceFile(self(memfd), asBytes("in a memfd")); }, "ok");
  EXPECT_EQ(contentAt(memfd), "in a memfd");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("/memfd:out (deleted)")));
  ::close(memfd);

  const auto gone = dir / "gone.p12";
  writeFile(gone, std::string_view("a much longer earlier content"));
  const int deleted = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deleted, 0);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  expectOutcome([&] { replaceFile(self(deleted), asBytes("in a deleted file")); }, "ok");
  EXPECT_EQ(contentAt(deleted), "in a deleted file");
  ::close(deleted);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{});
}

// A /proc file is a regular file that keeps no size and has no blocks to
// reserve: it is written as `echo x > /proc/self/comm` writes it (here in
// a child, which names itself). Before, the export failed with
// "write /proc/self/comm: Operation not supported".
TEST(ReplaceFile, WritesProcFilesAsTheShellDoes) {
  const ChildOutcome child = runInChild([] {
    const std::string result =
        failureOf([] { replaceFile("/proc/self/comm", asBytes("renamed")); });
    const SecureBytes name = readWholeFile("/proc/self/comm");
    return result + " " + std::string(name.begin(), name.end());
  });
  EXPECT_EQ(child.text, "ok renamed\n");
}

// Links are followed by the system, under its rules: with
// fs.protected_symlinks, root does not follow a link of another user in a
// sticky world-writable folder (as in /tmp), and neither does the export.
// Before, it read the link itself and replaced root's file.
TEST(ReplaceFile, ProtectedSymlinksAreNotFollowed) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protectedSymlinks = 0;
  setting >> protectedSymlinks;
  if (::geteuid() != 0 || protectedSymlinks == 0) {
    GTEST_SKIP() << "needs root and fs.protected_symlinks = 1 (sysctl fs.protected_symlinks=1)";
  }
  TempDir dir;
  const auto sticky = dir / "sticky";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  writeFile(dir / "root-file", std::string_view("earlier"));
  const auto link = sticky / "link";
  std::filesystem::create_symlink(dir / "root-file", link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  expectFailure([&] { replaceFile(link.string(), asBytes("new")); },
                "open " + link.string() + ": Permission denied");
  EXPECT_EQ(readFile(dir / "root-file"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(entriesOf(sticky), std::set<std::string>{"link"});
}

// A FIFO is written through an open of the path itself, under the system's
// rules: with fs.protected_fifos, root does not write into a FIFO of
// another user in a sticky world-writable folder, as `echo x > <path>` is
// refused. Before, the reopen through /proc/self/fd escaped that rule and
// the key went to the other user's reader.
TEST(ReplaceFile, ProtectedFifosAreNotWritten) {
  std::ifstream setting("/proc/sys/fs/protected_fifos");
  int protectedFifos = 0;
  setting >> protectedFifos;
  if (::geteuid() != 0 || protectedFifos == 0) {
    GTEST_SKIP() << "needs root and fs.protected_fifos = 1 (sysctl fs.protected_fifos=1)";
  }
  TempDir dir;
  const auto sticky = dir / "sticky";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const auto fifo = sticky / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
  // A reader, so that only the rule can refuse the open.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  expectFailure([&] { replaceFile(fifo.string(), asBytes("key")); },
                "open " + fifo.string() + ": Permission denied");
  char received[8] = {};
  EXPECT_LE(::read(reader, received, sizeof received), 0) << received;
  ::close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(entriesOf(sticky), std::set<std::string>{"fifo"});
}

// An output that leads to a file the export has read is refused: by the
// same path, another spelling of it, a link, or a hard link. The file's
// identity is taken from the descriptor it was read through. Inputs that
// are no regular files (a device) are not counted.
TEST(ReplaceFile, RefusesAnInputFile) {
  TempDir dir;
  const auto key = dir / "key.pem";
  writeFile(key, std::string_view("key"));
  std::filesystem::create_symlink("key.pem", dir / "link");
  std::filesystem::create_hard_link(key, dir / "hard-link");
  std::vector<FileIdentity> inputs;
  readWholeFile(key.string(), &inputs);
  readWholeFile("/dev/null", &inputs);
  ASSERT_EQ(inputs.size(), 1u);
  for (const std::string& path : {key.string(), (dir / "." / "key.pem").string(),
                                  (dir / "link").string(), (dir / "hard-link").string()}) {
    expectFailure([&] { replaceFile(path, asBytes("new"), inputs); },
                  "open " + path + ": is also an input file");
  }
  EXPECT_EQ(readFile(key), Bytes({'k', 'e', 'y'}));
  expectOutcome([&] { replaceFile("/dev/null", asBytes("new"), inputs); }, "ok");
  expectOutcome([&] { replaceFile((dir / "out.p12").string(), asBytes("new"), inputs); }, "ok");
}

// Runs body on a thread of its own without capabilities, so that file
// permissions hold for root too (Linux keeps capabilities per thread).
std::string withoutCapabilities(const std::function<std::string()>& body) {
  std::string result;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::geteuid() == 0 && ::syscall(SYS_capset, &header, none) != 0) {
      result = "capset: " + systemErrorText(errno);
      return;
    }
    result = body();
  }).join();
  return result;
}

// In a folder that takes no new file, a file that may be written is
// written in place; one that may not is refused as before. Before, both
// were refused for the temporary ("Permission denied").
TEST(ReplaceFile, WritesInPlaceWhereTheFolderTakesNoNewFile) {
  TempDir dir;
  const auto closed = dir / "closed";
  std::filesystem::create_directory(closed);
  const std::string writable = (closed / "writable.p12").string();
  const std::string readOnly = (closed / "read-only.p12").string();
  const std::string missing = (closed / "missing.p12").string();
  writeFile(writable, std::string_view("a much longer earlier content"));
  writeFile(readOnly, std::string_view("kept"));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0400), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  const std::string results = withoutCapabilities([&] {
    return failureOf([&] { replaceFile(writable, asBytes("new")); }) + "\n" +
           failureOf([&] { replaceFile(readOnly, asBytes("new")); }) + "\n" +
           failureOf([&] { replaceFile(missing, asBytes("new")); });
  });
  ::chmod(closed.c_str(), 0755);
  EXPECT_EQ(results, "ok\nopen " + readOnly + ": Permission denied\nopen " + missing +
                         ": Permission denied");
  EXPECT_EQ(readFile(writable), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(readFile(readOnly), Bytes({'k', 'e', 'p', 't'}));
  EXPECT_EQ(entriesOf(closed), (std::set<std::string>{"read-only.p12", "writable.p12"}));
}

// A path of PATH_MAX - 1 bytes with a short name: the temporary's name
// would not fit in a full path, so the folder is worked on through a
// descriptor. Before: "File name too long".
TEST(ReplaceFile, PathNearPathMax) {
  TempDir dir;
  constexpr size_t kName = 5;  // "o.p12"
  const size_t folderLength = PATH_MAX - 1 - 1 - kName;
  std::string folder = dir.path().string();
  while (folderLength - folder.size() > 255) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  folder += "/" + std::string(folderLength - folder.size() - 1, 'd');
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/o.p12";
  ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
  expectOutcome([&] { replaceFile(path, asBytes("first")); }, "ok");
  expectOutcome([&] { replaceFile(path, asBytes("second")); }, "ok");
  EXPECT_EQ(readFile(path).size(), 6u);
  EXPECT_EQ(entriesOf(folder), std::set<std::string>{"o.p12"});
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
