// The output path under faults: failed system calls, a process killed in
// the middle of a write, files swapped while the export runs, a full and a
// read-only file system, a mount that follows no links. Whatever happens,
// the target is the earlier file or the new one, nothing else is left in
// its folder, and no other file is written.
//
// This program defines the system calls that the output path makes, so
// every call of the process, the library's included, comes here first: an
// armed fault fails the call with its error, otherwise the C library's
// function runs. (Fortified inline wrappers would hide open calls.)
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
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
#include <utility>

#include "convert.h"
#include "platform/output_contract.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// Errors to inject, each 0 for none, and changes made to the files at a
// given call, each run once.
struct Faults {
  int write = 0;  // from the second write on, so the file is partly written
  int fsync = 0;
  int linkat = 0;
  int rename = 0;           // rename, renameat and renameat2
  int renameNoReplace = 0;  // renameat2 with RENAME_NOREPLACE, as where it is unsupported
  int fallocate = 0;        // EOPNOTSUPP as where the file system has none
  int unlink = 0;           // unlink and unlinkat
  int close = 0;            // the first close only; the descriptor is still closed
  // O_TMPFILE opens: EOPNOTSUPP as where unnamed files are unsupported,
  // EACCES as in a folder that takes no new file.
  int tmpfile = 0;
  int namedCreate = 0;                          // opens with O_CREAT | O_EXCL
  size_t writeChunk = 0;                        // the most bytes one write passes on; 0: all
  int killAtWrite = 0;                          // SIGKILL at this write (1: the first)
  std::function<void()> atFsync = nullptr;      // before the first fsync
  std::function<void()> atWriteOpen = nullptr;  // before the first open for writing
  std::function<void()> atLink = nullptr;       // before the first linkat or renameat2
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

// Runs a change to the files once.
void runOnce(std::function<void()>& change) {
  if (armed && change) {
    const std::function<void()> now = std::exchange(change, nullptr);
    now();
  }
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  runOnce(faults.atFsync);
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
  runOnce(faults.atLink);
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

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  runOnce(faults.atLink);
  if (armed && faults.rename != 0) {
    return failWith(faults.rename);
  }
  if (armed && faults.renameNoReplace != 0 && (flags & RENAME_NOREPLACE) != 0) {
    return failWith(faults.renameNoReplace);
  }
  return real(fromFolder, from, toFolder, to, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static const auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
  return armed && faults.fallocate != 0 ? failWith(faults.fallocate)
                                        : real(fd, mode, offset, length);
}

int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  return armed && faults.unlink != 0 ? failWith(faults.unlink) : real(path);
}

int unlinkat(int folder, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return armed && faults.unlink != 0 ? failWith(faults.unlink) : real(folder, path, flags);
}

// The faults of both open calls.
int openFault(int flags) {
  if (!armed) {
    return 0;
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    return faults.tmpfile;
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    return faults.namedCreate;
  }
  if ((flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0) {
    runOnce(faults.atWriteOpen);
  }
  return 0;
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
  const int fault = openFault(flags);
  return fault != 0 ? failWith(fault) : real(folder, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  const int fault = openFault(flags);
  return fault != 0 ? failWith(fault) : real(path, flags, mode);
}

}  // extern "C"

namespace convert::platform {
namespace {

using testing_support::ChildOutcome;
using testing_support::entriesOf;
using testing_support::failureOf;
using testing_support::readFile;
using testing_support::ResourceLimit;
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

// The contract that both hosts keep, through this host's calls.
TEST(OutputContract, LinuxKeepsIt) {
  using contract::Fault;
  const auto faultsFor = [](Fault fault, const std::function<void()>& change) -> Faults {
    switch (fault) {
      case Fault::none:
        return {};
      case Fault::writeFails:
        return {.write = ENOSPC, .writeChunk = 4096};
      case Fault::flushFails:
        return {.fsync = EIO};
      case Fault::closeFails:
        return {.close = EIO};
      case Fault::moveFails:
        return {.rename = EXDEV};
      case Fault::noNewFile:
        return {.tmpfile = EACCES};
      case Fault::noRoomInPlace:
        return {.fallocate = ENOSPC, .tmpfile = EACCES};
      case Fault::fileAppears:
        return {.atLink = change};
      case Fault::targetSwapped:
        return {.atFsync = change};
    }
    return {};
  };
  const auto errorOf = [](Fault fault) {
    switch (fault) {
      case Fault::writeFails:
      case Fault::noRoomInPlace:
        return ENOSPC;
      case Fault::moveFails:
        return EXDEV;
      default:
        return EIO;
    }
  };
  contract::expectKept({
      [&](Fault fault, const std::function<void()>& change, const std::function<void()>& replace) {
        const Armed armed(faultsFor(fault, change));
        return failureOf(replace);
      },
      [&](Fault fault) { return systemErrorText(errorOf(fault)); },
  });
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
      f.tmpfile = unnamed ? 0 : EOPNOTSUPP;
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
    const Armed armed({.tmpfile = EOPNOTSUPP});
    replaceFile(path.string(), asBytes("new"));
  }
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
}

// Where linking the complete unnamed file is refused (some file systems
// and security modules refuse linkat through /proc), a named temporary
// takes its place, and only its own failure is reported. Before, the
// export failed with linkat's text as "open <path>: Operation not
// permitted".
TEST(OutputFaults, RefusedLinkFallsBackToANamedTemporary) {
  const struct {
    const char* name;
    Faults faults;
    const char* outcome;  // "ok", or the text after "open <path>: "
  } cases[] = {
      {"link refused", {.linkat = EPERM}, "ok"},
      {"link unsupported", {.linkat = EOPNOTSUPP}, "ok"},
      {"link refused, named file too",
       {.linkat = EPERM, .namedCreate = EDQUOT},
       "Disk quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "out.p12";
    writeFile(path, std::string_view("earlier"));
    std::string result;
    {
      const Armed armed(c.faults);
      result = failureOf([&] { replaceFile(path.string(), asBytes("new")); });
    }
    const bool ok = std::string(c.outcome) == "ok";
    EXPECT_EQ(result, ok ? "ok" : "open " + path.string() + ": " + c.outcome);
    EXPECT_EQ(contentOf(path), ok ? "new" : "earlier");
    EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
  }
}

// The name of the target is checked right before the rename: where it no
// longer leads to the file the system resolved (or, for a new file, where
// a file has appeared), nothing is replaced. Before, the file found there
// was replaced.
TEST(OutputFaults, TargetSwappedDuringTheExportIsLeftAlone) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier file swapped for another" : "a file appeared");
    TempDir dir;
    const auto path = dir / "out.p12";
    if (earlier) {
      writeFile(path, std::string_view("earlier"));
    }
    writeFile(dir / "other", std::string_view("other"));
    std::string result;
    {
      const Armed armed({.atFsync = [&] { std::filesystem::rename(dir / "other", path); }});
      result = failureOf([&] { replaceFile(path.string(), asBytes("new")); });
    }
    EXPECT_EQ(result,
              "open " + path.string() + ": the file was moved or replaced during the export");
    EXPECT_EQ(contentOf(path), "other");
    EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
  }
}

// A folder on the output path that is moved while the export runs (here
// right before the new file is flushed, so after every check of the
// target): a "current" link switched to another release, the folder
// renamed and made anew. The new file takes its name in the folder where
// it was made, which no longer is where the path leads, and the failure
// says so and where the file is. Before, the export reported success for
// a path that named another file, or none.
TEST(OutputFaults, FolderMovedDuringTheExportIsReported) {
  const struct {
    const char* name;
    const char* path;  // of the output, in the test's folder
    void (*move)(const TempDir&);
    const char* written;  // where the new file is
    const char* other;    // what the path leads to afterwards, "" for nothing
  } cases[] = {
      {"a link switched to a new release", "current/out.p12",
       [](const TempDir& dir) {
         std::filesystem::create_directory_symlink("v2", dir / "next");
         std::filesystem::rename(dir / "next", dir / "current");
       },
       "v1/out.p12", "v2"},
      {"a folder renamed and made anew", "v1/out.p12",
       [](const TempDir& dir) {
         std::filesystem::rename(dir / "v1", dir / "v1.old");
         std::filesystem::create_directory(dir / "v1");
       },
       "v1.old/out.p12", ""},
      {"a folder renamed, for a new file", "v1/new.p12",
       [](const TempDir& dir) { std::filesystem::rename(dir / "v1", dir / "v1.old"); },
       "v1.old/new.p12", ""},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary"));
      TempDir dir;
      std::filesystem::create_directory(dir / "v1");
      std::filesystem::create_directory(dir / "v2");
      writeFile(dir / "v1" / "out.p12", std::string_view("earlier"));
      writeFile(dir / "v2" / "out.p12", std::string_view("v2"));
      std::filesystem::create_directory_symlink("v1", dir / "current");
      const std::string path = (dir / c.path).string();
      std::string result;
      {
        const Armed armed({.tmpfile = unnamed ? 0 : EOPNOTSUPP, .atFsync = [&] { c.move(dir); }});
        result = failureOf([&] { replaceFile(path, asBytes("new")); });
      }
      const std::filesystem::path written = std::filesystem::canonical(dir.path()) / c.written;
      EXPECT_EQ(result, "open " + path + ": the folder was moved during the export; the new " +
                            "file is at " + written.string());
      EXPECT_EQ(contentOf(written), "new");
      EXPECT_EQ(std::filesystem::exists(path) ? contentOf(path) : "", c.other);
      EXPECT_EQ(entriesOf(written.parent_path()),
                (std::set<std::string>{"out.p12", written.filename().string()}));
    }
  }
}

// A file that appears at a new target after every check, right before the
// new file is given its name, is kept: the name is given by linkat or by
// renameat2 with RENAME_NOREPLACE, which refuse a name that is taken (and
// where a file system has no RENAME_NOREPLACE, by a check right before the
// rename). Before, renameat replaced the file and the export said "done".
TEST(OutputFaults, FileAppearingAtANewTargetIsKept) {
  const struct {
    const char* name;
    Faults faults;
  } cases[] = {
      {"unnamed temporary", {}},
      {"named temporary", {.tmpfile = EOPNOTSUPP}},
      {"named, no RENAME_NOREPLACE", {.renameNoReplace = EINVAL, .tmpfile = EOPNOTSUPP}},
  };
  for (const auto& c : cases) {
    for (const bool appears : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (appears ? ", a file appears" : ""));
      TempDir dir;
      const auto path = dir / "new.p12";
      Faults f = c.faults;
      if (appears) {
        f.atLink = [&] { writeFile(path, std::string_view("PRECIOUS")); };
      }
      std::string result;
      {
        const Armed armed(f);
        result = failureOf([&] { replaceFile(path.string(), asBytes("new")); });
      }
      EXPECT_EQ(result, appears ? "open " + path.string() +
                                      ": the file was moved or replaced during the export"
                                : "ok");
      EXPECT_EQ(contentOf(path), appears ? "PRECIOUS" : "new");
      EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"new.p12"});
    }
  }
}

// Written in place (the folder takes no new file), a file gets the room
// for its new content before a byte of it changes, with fallocate or,
// where the file system has none (ext2, ramfs), by zeros written past its
// end. Over the file size limit the export fails and the file stays.
// Before, fallocate skipped the limit and the file held the first 4 KiB of
// the new content; without fallocate, every in-place write failed with
// "Operation not supported".
TEST(OutputFaults, InPlaceWriteReservesItsRoomFirst) {
  for (const int fallocate : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(fallocate == 0 ? "fallocate" : "no fallocate");
    TempDir dir;
    const std::string path = (dir / "out.p12").string();
    writeFile(path, std::string_view("earlier"));
    const Faults f{.fallocate = fallocate, .tmpfile = EACCES};
    std::string result;
    {
      const Armed armed(f);
      result = failureOf([&] {
        const ResourceLimit limit(RLIMIT_FSIZE, 4096);
        replaceFile(path, Bytes(10000, 0x5A));
      });
    }
    EXPECT_EQ(result, "write " + path + ": File too large");
    EXPECT_EQ(contentOf(path), "earlier");
    for (const size_t size : {10000, 3}) {
      {
        const Armed armed(f);
        replaceFile(path, Bytes(size, 0x6E));
      }
      EXPECT_EQ(readFile(path), Bytes(size, 0x6E));
    }
    EXPECT_EQ(entriesOf(dir.path()), kOnlyTheTarget);
  }
}

// A link whose target's full path is longer than PATH_MAX (here: through
// links to folders 4,800 characters deep) works as it does for
// `echo x > link`, and so does a dangling one; the file that a dangling
// one created is removed again when the export fails. Before, each failed
// with "File name too long", and the dangling one left an empty file.
TEST(OutputFaults, LinksToPathsLongerThanPathMax) {
  TempDir dir;
  // Two halves of 10 folders of 240 characters, each made from the one
  // above it, as no single path may reach that deep.
  std::string halves[2];
  int parent = ::open(dir.path().c_str(), O_PATH | O_CLOEXEC);
  for (char level = 'a'; level < 'a' + 20; ++level) {
    const std::string name(240, level);
    std::string& half = halves[level < 'a' + 10 ? 0 : 1];
    half += (half.empty() ? "" : "/") + name;
    ASSERT_EQ(::mkdirat(parent, name.c_str(), 0700), 0);
    const int next = ::openat(parent, name.c_str(), O_PATH | O_CLOEXEC);
    ::close(parent);
    parent = next;
  }
  ::close(parent);
  ASSERT_GT(halves[0].size() + halves[1].size(), size_t{PATH_MAX});
  std::filesystem::create_symlink(halves[0], dir / "half");
  std::filesystem::create_symlink(halves[1], dir / "half" / "rest");
  const auto folder = dir / "half" / "rest";
  writeFile(folder / "out.p12", std::string_view("earlier"));
  std::filesystem::create_symlink("half/rest/out.p12", dir / "link");
  std::filesystem::create_symlink("half/rest/new.p12", dir / "dangling");
  std::filesystem::create_symlink("half/rest/failed.p12", dir / "failing");

  replaceFile((dir / "link").string(), asBytes("through the link"));
  replaceFile((dir / "dangling").string(), asBytes("new"));
  std::string result;
  {
    const Armed armed({.fsync = EIO});
    result = failureOf([&] { replaceFile((dir / "failing").string(), asBytes("x")); });
  }
  EXPECT_EQ(result, "write " + (dir / "failing").string() + ": Input/output error");
  EXPECT_EQ(contentOf(folder / "out.p12"), "through the link");
  EXPECT_EQ(contentOf(folder / "new.p12"), "new");
  EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"new.p12", "out.p12"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
}

// A dangling link is followed by the open that creates the file it names;
// a failure afterwards removes that file again.
TEST(OutputFaults, FailureThroughADanglingLinkRemovesTheFileItCreated) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink("real/out.p12", dir / "link");
  std::string result;
  {
    const Armed armed({.fsync = EIO});
    result = failureOf([&] { replaceFile((dir / "link").string(), asBytes("new")); });
  }
  EXPECT_EQ(result, "write " + (dir / "link").string() + ": Input/output error");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(entriesOf(dir / "real"), std::set<std::string>{});
}

// A file in a folder that takes no new file is written in place, and only
// if its path still leads to the file the system resolved: a link swapped
// in for it meanwhile leads elsewhere, so neither file is written. It is
// not truncated before the first byte is written. Before, the open by name
// followed the link and overwrote the file it named, and a kill right
// after the open left the target empty.
TEST(OutputFaults, InPlaceWriteStaysOnTheResolvedFile) {
  TempDir dir;
  const auto path = dir / "out.p12";
  writeFile(path, std::string_view("a much longer earlier content"));
  writeFile(dir / "victim", std::string_view("victim"));
  std::filesystem::create_hard_link(path, dir / "resolved");
  std::string result;
  {
    const Armed armed({.tmpfile = EACCES, .atWriteOpen = [&] {
                         std::filesystem::create_symlink("victim", dir / "swap");
                         std::filesystem::rename(dir / "swap", path);
                       }});
    result = failureOf([&] { replaceFile(path.string(), asBytes("new")); });
  }
  EXPECT_EQ(result, "open " + path.string() + ": the file was moved or replaced during the export");
  EXPECT_EQ(contentOf(dir / "victim"), "victim");
  EXPECT_EQ(contentOf(dir / "resolved"), "a much longer earlier content");

  writeFile(dir / "victim", std::string_view("earlier"));
  const ChildOutcome child = runInChild([&] {
    const Armed armed({.tmpfile = EACCES, .killAtWrite = 1});
    replaceFile((dir / "victim").string(), asBytes("new"));
    return std::string("not killed");
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << child.text;
  EXPECT_EQ(contentOf(dir / "victim"), "earlier");
}

// Written in place (the folder takes no new file: here the creation of the
// temporary fails with EPERM), the file is opened by its path under the
// system's rules: with fs.protected_regular, root does not write into a
// file of another user in a sticky world-writable folder, and the system's
// "Permission denied" is reported, as for `echo x > <path>`. Before, the
// reopen through /proc/self/fd escaped that rule and root wrote the key
// into the other user's file.
TEST(OutputFaults, InPlaceWriteKeepsProtectedRegularFiles) {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int protectedRegular = 0;
  setting >> protectedRegular;
  if (::geteuid() != 0 || protectedRegular == 0) {
    GTEST_SKIP() << "needs root and fs.protected_regular = 1 (sysctl fs.protected_regular=1)";
  }
  TempDir dir;
  const auto sticky = dir / "sticky";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const auto path = sticky / "out.p12";
  writeFile(path, std::string_view("earlier"));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::string result;
  {
    const Armed armed({.tmpfile = EPERM});
    result = failureOf([&] { replaceFile(path.string(), asBytes("new")); });
  }
  EXPECT_EQ(result, "open " + path.string() + ": Permission denied");
  EXPECT_EQ(contentOf(path), "earlier");
  EXPECT_EQ(entriesOf(sticky), kOnlyTheTarget);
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

// Runs body in a child process that has a tmpfs of 64 KiB mounted with
// flags at mountPoint, in a mount namespace of its own; returns what body
// returned, or "skip: <why>" where no mount is allowed.
std::string withOwnMount(const std::filesystem::path& mountPoint, unsigned long flags,
                         const std::function<std::string()>& body) {
  std::filesystem::create_directory(mountPoint);
  return runInChild([&] {
           if (!enterPrivateMounts() ||
               ::mount("tmpfs", mountPoint.c_str(), "tmpfs", flags, "size=64k,mode=0700") != 0) {
             return "skip: no mount of our own: " + systemErrorText(errno);
           }
           return body();
         })
      .text;
}

// What folder holds, each name with its content ("name=content"), for a
// report.
std::string listingOf(const std::filesystem::path& folder) {
  std::string listing;
  for (const std::string& name : entriesOf(folder)) {
    listing += (listing.empty() ? "" : " ") + name + "=" + contentOf(folder / name);
  }
  return listing;
}

// Skips the test where withOwnMount could not mount, unless
// PFXPACK_REQUIRE_MOUNTS is set (tools/check-output-faults.sh, as root).
#define SKIP_WITHOUT_OWN_MOUNT(text)                          \
  do {                                                        \
    if ((text).starts_with("skip: ")) {                       \
      if (std::getenv("PFXPACK_REQUIRE_MOUNTS") != nullptr) { \
        FAIL() << (text);                                     \
      }                                                       \
      GTEST_SKIP() << (text);                                 \
    }                                                         \
  } while (false)

// A file system with 64 KiB of room, then the same read-only.
TEST(OutputMounts, FullAndReadOnlyFileSystemsLeaveTheEarlierFile) {
  TempDir dir;
  const auto mountPoint = dir / "mnt";
  const std::string path = (mountPoint / "out.p12").string();
  const std::string report = withOwnMount(mountPoint, 0, [&] {
    writeFile(path, std::string_view("earlier"));
    std::string report = failureOf([&] { replaceFile(path, Bytes(size_t{1} << 20, 0x5A)); });
    report += "\n" + stateOf(path) + "\n" + othersIn(mountPoint);
    if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "remount: " + systemErrorText(errno);
    }
    report += "\n" + failureOf([&] { replaceFile(path, asBytes("new")); });
    return report + "\n" + stateOf(path) + "\n" + othersIn(mountPoint);
  });
  SKIP_WITHOUT_OWN_MOUNT(report);
  EXPECT_EQ(report, "write " + path + ": No space left on device\nearlier\nnothing else\n" +
                        "open " + path + ": Read-only file system\nearlier\nnothing else");
}

// Written in place (the folder takes no new file), a target on a full file
// system stays as it was: its new size is reserved before a byte changes,
// with fallocate or, where the file system has none, with zeros past its
// end that are cut off again. Before, it was cut to what fitted, here
// 64 KiB of the new content.
TEST(OutputMounts, InPlaceWriteOnAFullFileSystemLeavesTheFile) {
  for (const int fallocate : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(fallocate == 0 ? "fallocate" : "no fallocate");
    TempDir dir;
    const auto mountPoint = dir / "mnt";
    const std::string path = (mountPoint / "out.p12").string();
    const std::string report = withOwnMount(mountPoint, 0, [&] {
      writeFile(path, std::string_view("earlier"));
      const Armed armed({.fallocate = fallocate, .tmpfile = EACCES});
      const std::string result =
          failureOf([&] { replaceFile(path, Bytes(size_t{1} << 20, 0x5A)); });
      return result + "\n" + stateOf(path) + "\n" + othersIn(mountPoint);
    });
    SKIP_WITHOUT_OWN_MOUNT(report);
    EXPECT_EQ(report, "write " + path + ": No space left on device\nearlier\nnothing else");
  }
}

// In an append-only folder (chattr +a: names may be added, none removed
// or replaced), a new target gets the complete unnamed file under its own
// name at once, and an existing one is written in place; where unnamed
// files are unsupported, a new target is refused before any name is made.
// Before, every export there failed with "Operation not permitted" and
// left a complete ".pfxpack-*.tmp" with the key, which nobody could remove.
TEST(OutputMounts, AppendOnlyFolderGetsNoTemporaryName) {
  TempDir dir;
  const auto mountPoint = dir / "mnt";
  const auto folder = mountPoint / "append-only";
  const std::string report = withOwnMount(mountPoint, 0, [&] {
    std::filesystem::create_directory(folder);
    writeFile(folder / "old.p12", std::string_view("earlier"));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
      return "skip: no append-only folder: " + systemErrorText(errno);
    }
    ::close(fd);
    std::string report =
        failureOf([&] { replaceFile((folder / "new.p12").string(), asBytes("new")); });
    report += " " + failureOf([&] { replaceFile((folder / "old.p12").string(), asBytes("new")); });
    {
      const Armed armed({.write = EIO, .writeChunk = 4096});
      report += "\n" + failureOf([&] {
                  replaceFile((folder / "failed.p12").string(), Bytes(100000, 0x5A));
                });
    }
    {
      const Armed armed({.tmpfile = EOPNOTSUPP});
      report +=
          "\n" + failureOf([&] { replaceFile((folder / "unnamed.p12").string(), asBytes("new")); });
    }
    return report + "\n" + listingOf(folder);
  });
  SKIP_WITHOUT_OWN_MOUNT(report);
  EXPECT_EQ(report, "ok ok\nwrite " + (folder / "failed.p12").string() +
                        ": Input/output error\nopen " + (folder / "unnamed.p12").string() +
                        ": Operation not supported\nnew.p12=new old.p12=new");
}

// Where /proc is not mounted (a container, a chroot), links at the output
// path are followed all the same, the file written is named, and a failure through a dangling link
// removes the file it created. Before, both failed with "No such file or
// directory" and the dangling link left an empty file.
TEST(OutputMounts, WithoutProcLinksAreFollowed) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  writeFile(dir / "real" / "out.p12", std::string_view("earlier"));
  std::filesystem::create_symlink("real/out.p12", dir / "link");
  std::filesystem::create_symlink("real/new.p12", dir / "dangling");
  std::filesystem::create_symlink("real/failed.p12", dir / "failing");
  const std::string report = withOwnMount("/proc", 0, [&] {
    std::string written;
    std::string report =
        failureOf([&] { written = replaceFile((dir / "link").string(), asBytes("new")); });
    report += " " + failureOf([&] { replaceFile((dir / "dangling").string(), asBytes("new")); });
    const Armed armed({.fsync = EIO});
    return report + " " + written + "\n" +
           failureOf([&] { replaceFile((dir / "failing").string(), asBytes("x")); });
  });
  SKIP_WITHOUT_OWN_MOUNT(report);
  // The file written is named all the same, from its folder's handle.
  const std::string written = (std::filesystem::canonical(dir.path()) / "real/out.p12").string();
  EXPECT_EQ(report,
            "ok ok " + written + "\nwrite " + (dir / "failing").string() + ": Input/output error");
  EXPECT_EQ(listingOf(dir / "real"), "new.p12=new out.p12=new");
}

// A file mounted on its own (a bind mount, as `docker run -v file:file`
// makes) cannot be renamed over: it is written in place, as
// `echo x > <path>` writes it, and stays mounted. Before, the export
// failed with "Device or resource busy".
TEST(OutputMounts, FileMountedOnItsOwnIsWrittenInPlace) {
  TempDir dir;
  const auto mountPoint = dir / "mnt";
  const std::string report = withOwnMount(mountPoint, 0, [&] {
    writeFile(mountPoint / "source", std::string_view("earlier"));
    writeFile(mountPoint / "out.p12", std::string_view("under the mount"));
    if (::mount((mountPoint / "source").c_str(), (mountPoint / "out.p12").c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      return "skip: no bind mount: " + systemErrorText(errno);
    }
    const std::string result =
        failureOf([&] { replaceFile((mountPoint / "out.p12").string(), asBytes("new")); });
    return result + "\n" + listingOf(mountPoint);
  });
  SKIP_WITHOUT_OWN_MOUNT(report);
  EXPECT_EQ(report, "ok\nout.p12=new source=new");
}

// On a nosymfollow mount the system follows no link, and neither does the
// export: a link to a file, and a dangling one, are refused with the
// system's text, as a shell's "echo x > link" is. Before, the export read
// the link itself and replaced the file it named.
TEST(OutputMounts, NoSymfollowMountRefusesLinks) {
  TempDir dir;
  const auto mountPoint = dir / "mnt";
  const std::string report = withOwnMount(mountPoint, MS_NOSYMFOLLOW, [&] {
    writeFile(mountPoint / "victim", std::string_view("earlier"));
    std::filesystem::create_symlink("victim", mountPoint / "link");
    std::filesystem::create_symlink("new.p12", mountPoint / "dangling");
    std::string report;
    for (const char* name : {"link", "dangling", "direct.p12"}) {
      report += failureOf([&] { replaceFile((mountPoint / name).string(), asBytes("new")); });
      report += "\n";
    }
    std::string names;
    for (const std::string& name : entriesOf(mountPoint)) {
      names += " " + name;
    }
    return report + contentOf(mountPoint / "victim") + names;
  });
  SKIP_WITHOUT_OWN_MOUNT(report);
  const std::string loop = ": Too many levels of symbolic links\n";
  EXPECT_EQ(report, "open " + (mountPoint / "link").string() + loop + "open " +
                        (mountPoint / "dangling").string() + loop +
                        "ok\nearlier dangling direct.p12 link victim");
}

}  // namespace
}  // namespace convert::platform
