// The output path under faults: failed system calls, a process killed in
// the middle of a write, a full and a read-only file system. Whatever
// happens, the target is the earlier file or the new one, and nothing else
// is left in its folder.
//
// This program defines the system calls that the output path makes, so
// every call of the process, the library's included, comes here first: an
// armed fault fails the call with its error, otherwise the C library's
// function runs. (Fortified inline wrappers would hide open calls.)
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "convert.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// Errors to inject, each 0 for none.
struct Faults {
  int write = 0;  // from the second write on, so the file is partly written
  int fsync = 0;
  int linkat = 0;
  int rename = 0;          // rename and renameat
  int unlink = 0;          // unlink and unlinkat
  int close = 0;           // the first close only; the descriptor is still closed
  bool noTmpfile = false;  // O_TMPFILE unsupported (EOPNOTSUPP)
  size_t writeChunk = 0;   // the most bytes one write passes on; 0: all
  int killAtWrite = 0;     // SIGKILL at this write (1: the first)
};

Faults faults;
bool armed = false;
int writes = 0;
int closes = 0;

// Faults apply while one of these lives.
class Armed {
 public:
  explicit Armed(const Faults& f) {
    faults = f;
    writes = 0;
    closes = 0;
    armed = true;
  }
  ~Armed() { armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int failWith(int code) {
  errno = code;
  return -1;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (armed) {
    ++writes;
    if (writes == faults.killAtWrite) {
      raise(SIGKILL);
    }
    if (faults.write != 0 && writes > 1) {
      return failWith(faults.write);
    }
    if (faults.writeChunk != 0) {
      size = std::min(size, faults.writeChunk);
    }
  }
  return real(fd, data, size);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return armed && faults.fsync != 0 ? failWith(faults.fsync) : real(fd);
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  const int result = real(fd);
  if (armed && faults.close != 0 && ++closes == 1) {
    return failWith(faults.close);
  }
  return result;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return armed && faults.linkat != 0 ? failWith(faults.linkat)
                                     : real(fromFolder, from, toFolder, to, flags);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return armed && faults.rename != 0 ? failWith(faults.rename) : real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return armed && faults.rename != 0 ? failWith(faults.rename)
                                     : real(fromFolder, from, toFolder, to);
}

int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  return armed && faults.unlink != 0 ? failWith(faults.unlink) : real(path);
}

int unlinkat(int folder, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return armed && faults.unlink != 0 ? failWith(faults.unlink) : real(folder, path, flags);
}

int openat(int folder, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (armed && faults.noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    return failWith(EOPNOTSUPP);
  }
  return real(folder, path, flags, mode);
}

}  // extern "C"

namespace convert::platform {
namespace {

using testing_support::ChildOutcome;
using testing_support::entriesOf;
using testing_support::failureOf;
using testing_support::readFile;
using testing_support::runInChild;
using testing_support::TempDir;
using testing_support::writeFile;

std::string contentOf(const std::filesystem::path& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

const std::set<std::string> kOnlyTheTarget = {"out.p12"};

// What the folder holds besides the target, for a report.
std::string othersIn(const std::filesystem::path& folder) {
  std::string others;
  for (const std::string& name : entriesOf(folder)) {
    others += name == "out.p12" ? "" : " " + name;
  }
  return others.empty() ? "nothing else" : "also" + others;
}

std::string stateOf(const std::filesystem::path& path) {
  return contentOf(path) == "earlier" ? "earlier" : "changed";
}

// Each injected failure in turn, with an unnamed temporary and with the
// named one of file systems without O_TMPFILE. Where both the write and
// the removal of the temporary failed, a named temporary stayed behind;
// an unnamed one cannot. (A named one still stays if the rename and its
// removal both fail, which no file system can prevent.)
TEST(OutputFaults, FailedCallsLeaveTheEarlierFileAndNothingElse) {
  const struct {
    const char* name;
    Faults faults;
    const char* failure;  // the text after "<operation> <path>: "
    bool unnamedOnly;
  } cases[] = {
      {"write", {.write = EIO}, "write|Input/output error", false},
      {"write, then unlink",
       {.write = ENOSPC, .unlink = EIO},
       "write|No space left on device",
       true},
      {"fsync", {.fsync = EIO}, "write|Input/output error", false},
      {"fsync, then unlink", {.fsync = EIO, .unlink = EIO}, "write|Input/output error", true},
      {"close", {.close = EIO}, "close|Input/output error", false},
      {"link", {.linkat = EMLINK}, "open|Too many links", true},
      {"rename", {.rename = EXDEV}, "open|Invalid cross-device link", false},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      if (c.unnamedOnly && !unnamed) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed temporary" : ", named temporary"));
      TempDir dir;
      const std::string path = (dir / "out.p12").string();
      writeFile(path, std::string_view("earlier"));
      Faults f = c.faults;
      f.noTmpfile = !unnamed;
      f.writeChunk = 4096;
      const std::string failure = std::string(c.failure);
      const std::string operation = failure.substr(0, failure.find('|'));
      const std::string text = failure.substr(failure.find('|') + 1);
      std::string result;
      {
        const Armed armed(f);
        result = failureOf([&] { replaceFile(path, Bytes(100000, 0x5A)); });
      }
      EXPECT_EQ(result, operation + " " + path + ": " + text);
      EXPECT_EQ(stateOf(path), "earlier");
      EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
    }
  }
}

// The named temporary still works where O_TMPFILE does not.
TEST(OutputFaults, WithoutUnnamedFilesTheNamedTemporaryIsUsed) {
  TempDir dir;
  const auto path = dir / "out.p12";
  writeFile(path, std::string_view("earlier"));
  {
    const Armed armed({.noTmpfile = true});
    replaceFile(path.string(), asBytes("new"));
  }
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
}

// kill -9 in the middle of a 64 MiB write (the process kills itself at its
// fourth write of 1 MiB) leaves the folder as it was: the unnamed file
// goes with the process. Before, ".pfxpack-<random>.tmp" stayed beside the
// target, hidden from the file dialog, and no later export removed it.
TEST(OutputFaults, KillInTheMiddleOfALargeWriteLeavesNothing) {
  TempDir dir;
  const auto path = dir / "out.p12";
  writeFile(path, std::string_view("earlier"));
  const ChildOutcome child = runInChild([&] {
    const Armed armed({.writeChunk = size_t{1} << 20, .killAtWrite = 4});
    replaceFile(path.string(), Bytes(size_t{64} << 20, 0x5A));
    return std::string("not killed");
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << child.text;
  EXPECT_EQ(stateOf(path), "earlier");
  EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
}

// A private mount namespace for this (child) process: directly as root,
// else inside a user namespace; false where the system allows neither.
bool enterPrivateMounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      return false;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return false;
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A file system with 64 KiB of room, then the same read-only. Both need a
// mount of our own; where that is not allowed the test is skipped, unless
// PFXPACK_REQUIRE_MOUNTS is set (tools/check-output-faults.sh, as root).
TEST(OutputMounts, FullAndReadOnlyFileSystemsLeaveTheEarlierFile) {
  TempDir dir;
  const auto mountPoint = dir / "mnt";
  std::filesystem::create_directory(mountPoint);
  const std::string path = (mountPoint / "out.p12").string();
  const ChildOutcome child = runInChild([&] {
    if (!enterPrivateMounts() ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      return "skip: no mount of our own: " + systemErrorText(errno);
    }
    writeFile(path, std::string_view("earlier"));
    std::string report = failureOf([&] { replaceFile(path, Bytes(size_t{1} << 20, 0x5A)); });
    report += "\n" + stateOf(path) + "\n" + othersIn(mountPoint);
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "remount: " + systemErrorText(errno);
    }
    report += "\n" + failureOf([&] { replaceFile(path, asBytes("new")); });
    return report + "\n" + stateOf(path) + "\n" + othersIn(mountPoint);
  });
  if (child.text.starts_with("skip: ")) {
    if (std::getenv("PFXPACK_REQUIRE_MOUNTS") != nullptr) {
      FAIL() << child.text;
    }
    GTEST_SKIP() << child.text;
  }
  EXPECT_EQ(child.text, "write " + path + ": No space left on device\nearlier\nnothing else\n" +
                            "open " + path + ": Read-only file system\nearlier\nnothing else");
}

}  // namespace
}  // namespace convert::platform
