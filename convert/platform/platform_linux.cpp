// The platform layer on Linux: the host calls of platform_host.h, the
// system's error texts and the random source. It needs getrandom(2),
// statx(2) and renameat2(2), and uses O_TMPFILE where the file system has
// it; /proc need not be mounted (convert/CMakeLists.txt builds it for
// Linux only).
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/platform_host.h"

namespace convert::platform {
namespace {

using host::File;
using host::Kind;
using host::Output;

// strerror_r comes in two flavours: XSI returns an int and fills the buffer,
// GNU returns the text, which may or may not be the buffer.
[[maybe_unused]] std::string strerrorResult(int rc, const char* buf) {
  return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string strerrorResult(const char* text, const char*) {
  return text != nullptr ? std::string(text) : std::string();
}

// The "C" locale's messages are the system's own US English texts. The
// process locale follows the operator's (Qt sets it from LANG at start-up),
// and strerror_r would translate through it. Made once, never freed.
locale_t englishLocale() {
  static const locale_t english = newlocale(LC_ALL_MASK, "C", locale_t{});
  return english;
}

int fd(const File& file) { return static_cast<int>(file.handle()); }

// 0 where a call that answers -1 on failure succeeded, else errno.
int errorOf(int result) { return result == 0 ? 0 : errno; }

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// What statx(2) says of the file open as fd: whether the attribute is set,
// false where the file system does not tell.
bool hasAttribute(int fd, uint64_t attribute) {
  struct statx sx {};
  return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0, &sx) == 0 &&
         (sx.stx_attributes_mask & attribute) != 0 && (sx.stx_attributes & attribute) != 0;
}

// Calls read(2) or write(2) again where a signal interrupted it; count is
// the bytes it moved.
template <class Call>
int uninterrupted(const Call& call, size_t& count) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) {
      count = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

// Reads and writes block as usual once the file is open: the open itself
// does not wait for a FIFO's other end (O_NONBLOCK).
int clearNonBlocking(const File& file) {
  const int flags = ::fcntl(fd(file), F_GETFL);
  return flags < 0 ? errno : errorOf(::fcntl(fd(file), F_SETFL, flags & ~O_NONBLOCK));
}

// Where a file is named: its folder, open, and its name there. Everything
// after is done relative to the folder, so that no full path is formed:
// a path near PATH_MAX leaves room for the temporary's longer name.
struct Place {
  File folder;
  std::string name;
};

// Opens folder ("" for the one from stands for) relative to from.
File openFolder(int from, const std::string& folder) {
  return File(
      ::openat(from, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Whether the file identity is named at place.
bool holds(const Place& place, const FileIdentity& identity) {
  struct stat there {};
  return ::fstatat(fd(place.folder), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         identityOf(there) == identity;
}

// The kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Where the symbolic links at the end of path lead (the name may be
// missing), and how many there were. Each link's text is read and opened
// relative to the link's own folder, so neither /proc nor a full path is
// needed: it works where /proc is not mounted and where the final path is
// longer than PATH_MAX. Whether a link may be followed at all is the
// kernel's to decide: callers have opened path through the links (or
// been told by the kernel that nothing is at their end) and compare what
// they find here with what the kernel opened. Failure: "open <path>:
// <text>" for a folder on the way that cannot be opened.
struct FinalPlace {
  Place place;
  int links = 0;
};

FinalPlace finalPlaceOf(const std::string& path) {
  const std::string folder = folderOf(path);
  FinalPlace final{{openFolder(AT_FDCWD, folder), path.substr(folder.size())}};
  for (;;) {
    Place& place = final.place;
    if (!place.folder.isOpen()) {
      fail("open", path, errno);
    }
    struct stat st {};
    if (place.name.empty() ||
        ::fstatat(fd(place.folder), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return final;
    }
    if (++final.links > kMaxLinks) {
      fail("open", path, ELOOP);
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd(place.folder), place.name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) {
      fail("open", path, n < 0 ? errno : ENAMETOOLONG);
    }
    text.resize(static_cast<size_t>(n));
    const std::string next = folderOf(text);
    place = Place{openFolder(fd(place.folder), next), text.substr(next.size())};
  }
}

// The working folder of a thread of its own (unshare(2) with CLONE_FS),
// moved to the folder open as fd: getcwd(2) then tells the kernel's path
// of it, with no /proc and no effect on the process's working folder.
int workingFolderPathOf(int fd, std::string& path) {
  int code = 0;
  std::thread thread;
  try {
    // Nothing may leave the thread's function: it would end the process.
    thread = std::thread([&]() noexcept {
      if (::unshare(CLONE_FS) != 0 || ::fchdir(fd) != 0) {
        code = errno;
        return;
      }
      try {
        for (std::string buffer(PATH_MAX, '\0');; buffer.resize(buffer.size() * 2)) {
          if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            path = buffer.c_str();
            return;
          }
          if (errno != ERANGE) {
            code = errno;
            return;
          }
        }
      } catch (const std::bad_alloc&) {
        code = ENOMEM;
      }
    });
  } catch (const std::system_error& e) {
    // No thread to be had (a limit on threads): the path cannot be told.
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  }
  thread.join();
  return code;
}

// The absolute path of the file or folder open as fd, as the kernel names
// it (through /proc, or for a folder where /proc is not mounted, as the
// working folder of a thread), and only where that path leads to it now
// (not a deleted file, a pipe or a memfd, which have no name to lead to).
int kernelPathOf(int fd, std::string& path) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) {
    return errno;
  }
  std::string named(PATH_MAX, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), named.data(), named.size());
  if (n > 0 && static_cast<size_t>(n) < named.size()) {
    named.resize(static_cast<size_t>(n));
  } else if (n < 0 && errno == ENOENT && S_ISDIR(held.st_mode)) {
    if (const int code = workingFolderPathOf(fd, named)) {
      return code;
    }
  } else {
    return n < 0 ? errno : ENAMETOOLONG;
  }
  struct stat there {};
  if (!named.starts_with('/') || ::stat(named.c_str(), &there) != 0 ||
      identityOf(there) != identityOf(held)) {
    return ENOENT;
  }
  path = std::move(named);
  return 0;
}

}  // namespace

namespace host {

// The output as the kernel resolved its path.
struct Target {
  // The file the path leads to, held until the export ends; none for a
  // file yet to be created.
  File file;
  // Where the file is named, or is to be created; none for a file without
  // a name in a folder (a deleted file, a memfd) and for anything but a
  // regular file.
  std::optional<Place> place;
};

void TargetDeleter::operator()(Target* target) const { delete target; }

namespace {

const Place& placeOf(const Output& out) { return *out.target->place; }
int folderFd(const Output& out) { return fd(placeOf(out).folder); }

Output outputOf(Kind kind, File file, std::optional<Place> place) {
  Output out;
  out.kind = kind;
  out.folderKeepsNames = place && hasAttribute(fd(place->folder), STATX_ATTR_APPEND);
  out.target.reset(new Target{std::move(file), std::move(place)});
  return out;
}

// Nothing is at the end of path: a new file in path's folder, or the
// target of a dangling link, which is followed by the open that creates
// the file it names, as a shell's redirection would (so the kernel's rules
// for following it hold).
Output newOutput(const std::string& path) {
  FinalPlace final = finalPlaceOf(path);
  if (final.place.name.empty()) {
    return outputOf(Kind::directory, File(), std::nullopt);
  }
  struct stat there {};
  if (::fstatat(fd(final.place.folder), final.place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) ==
      0) {
    throwChanged(path);
  }
  if (errno != ENOENT) {
    fail("open", path, errno);
  }
  if (final.links == 0) {
    return outputOf(Kind::newFile, File(), std::move(final.place));
  }
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st {};
  if (!file.isOpen() || ::fstat(fd(file), &st) != 0) {
    fail("open", path, errno);
  }
  // Where the file was not created at the place found, the links changed
  // meanwhile, and the file cannot be found to be removed.
  if (!holds(final.place, identityOf(st))) {
    throwChanged(path);
  }
  const bool regular = S_ISREG(st.st_mode);
  Output out = outputOf(regular ? Kind::namedFile : Kind::inPlace, std::move(file),
                        regular ? std::optional<Place>(std::move(final.place)) : std::nullopt);
  out.identity = identityOf(st);
  out.created = regular && st.st_size == 0;
  return out;
}

}  // namespace

// The kernel resolves path, with every rule it applies to following links
// (a nosymfollow mount, fs.protected_symlinks): the file it leads to, or
// the place of a file to create. A name that no longer leads to the file
// the kernel opened means that it was moved meanwhile.
Output resolveOutput(const std::string& path) {
  if (path.empty()) {
    fail("open", path, ENOENT);
  }
  File file(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!file.isOpen()) {
    if (errno != ENOENT) {
      fail("open", path, errno);
    }
    return newOutput(path);
  }
  struct stat st {};
  if (::fstat(fd(file), &st) != 0) {
    fail("open", path, errno);
  }
  Kind kind = S_ISDIR(st.st_mode) ? Kind::directory : Kind::inPlace;
  std::optional<Place> place;
  if (S_ISREG(st.st_mode) && st.st_nlink > 0) {
    FinalPlace final = finalPlaceOf(path);
    if (!holds(final.place, identityOf(st))) {
      throwChanged(path);
    }
    place = std::move(final.place);
    // A file mounted on its own (a bind mount of one file) cannot be
    // renamed over.
    kind = hasAttribute(fd(file), STATX_ATTR_MOUNT_ROOT) ? Kind::inPlace : Kind::namedFile;
  }
  Output out = outputOf(kind, std::move(file), std::move(place));
  out.identity = identityOf(st);
  return out;
}

int closeHandle(intptr_t handle) { return errorOf(::close(static_cast<int>(handle))); }

int factsOf(const File& file, FileFacts& facts) {
  struct stat st {};
  if (::fstat(fd(file), &st) != 0) {
    return errno;
  }
  facts.identity = identityOf(st);
  facts.regular = S_ISREG(st.st_mode);
  facts.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return 0;
}

// Opened without waiting for a writer: open(2) of a FIFO that nobody
// writes to would block until one comes. A FIFO being fed is read to its
// end and one without a writer reads as empty.
int openForReading(const std::string& path, File& file) {
  file = File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return file.isOpen() ? clearNonBlocking(file) : errno;
}

int readSome(const File& file, std::span<uint8_t> buffer, size_t& got) {
  return uninterrupted([&] { return ::read(fd(file), buffer.data(), buffer.size()); }, got);
}

// Opened by path as a shell's ">" would open it, but without truncating
// and without waiting for a FIFO's reader (ENXIO instead): the kernel
// applies every rule it applies to such an open, fs.protected_fifos and
// fs.protected_regular (a FIFO or file of another user in a sticky
// world-writable folder) included, and magic links (/dev/stdout on a pipe,
// /proc/self/fd/N of a memfd or a deleted file) open as they do for the
// shell. (Where the file was removed after it was resolved, O_CREAT
// creates an empty one in its place, which is left as it is.)
int openInPlace(const Output&, const std::string& path, File& file) {
  file = File(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  return file.isOpen() ? clearNonBlocking(file) : errno;
}

// fallocate(2) takes the blocks; it does not check the file size limit,
// which a write past it would meet.
int allocate(const File& file, uint64_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return EFBIG;
  }
  return errorOf(::fallocate(fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)));
}

int resize(const File& file, uint64_t size) {
  return errorOf(::ftruncate(fd(file), static_cast<off_t>(size)));
}

int seek(const File& file, uint64_t offset) {
  return ::lseek(fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int writeSome(const File& file, ByteView data, size_t& written) {
  return uninterrupted([&] { return ::write(fd(file), data.data(), data.size()); }, written);
}

// fsync of a file with nothing to flush answers EINVAL.
int flush(const File& file) { return ::fsync(fd(file)) == 0 || errno == EINVAL ? 0 : errno; }

// Readable and writable by its owner only.
int createUnnamed(const Output& out, File& file) {
  file = File(::openat(folderFd(out), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  return file.isOpen() ? 0 : errno;
}

// O_EXCL on a fresh random name: no other file can be this one.
int createNamed(const Output& out, const std::string& name, File& file) {
  file = File(::openat(folderFd(out), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return file.isOpen() ? 0 : errno;
}

// With AT_EMPTY_PATH where the process may, else through /proc.
int linkUnnamed(const Output& out, const File& file, const std::string& name) {
  const char* to = name.empty() ? placeOf(out).name.c_str() : name.c_str();
  if (::linkat(fd(file), "", folderFd(out), to, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno == EEXIST) {
    return EEXIST;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd(file));
  return errorOf(::linkat(AT_FDCWD, self.c_str(), folderFd(out), to, AT_SYMLINK_FOLLOW));
}

// renameat(2) replaces the target in one step.
int replace(const Output& out, const std::string& name) {
  return errorOf(::renameat(folderFd(out), name.c_str(), folderFd(out), placeOf(out).name.c_str()));
}

int nameNew(const Output& out, const std::string& name) {
  if (::renameat2(folderFd(out), name.c_str(), folderFd(out), placeOf(out).name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL) {
    return errno;
  }
  // A file system without RENAME_NOREPLACE (some network file systems):
  // checked right before the rename, which leaves a moment open.
  struct stat there {};
  if (::fstatat(folderFd(out), placeOf(out).name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  return replace(out, name);
}

void syncFolder(const Output& out) {
  const int folder = ::openat(folderFd(out), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void removeTemporary(const Output& out, const std::string& name) {
  ::unlinkat(folderFd(out), name.c_str(), 0);
}

int identityThere(const Output& out, std::optional<FileIdentity>& identity) {
  struct stat now {};
  if (::fstatat(folderFd(out), placeOf(out).name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  identity = identityOf(now);
  return 0;
}

int identityAt(const std::string& path, std::optional<FileIdentity>& identity) {
  const File file(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!file.isOpen() || ::fstat(fd(file), &st) != 0) {
    return errno;
  }
  identity = identityOf(st);
  return 0;
}

int finalPathOf(const Output& out, std::string& path) {
  if (out.target->place) {
    const int code = kernelPathOf(folderFd(out), path);
    if (code == 0) {
      path += (path.ends_with('/') ? "" : "/") + placeOf(out).name;
    }
    return code;
  }
  return out.target->file.isOpen() ? kernelPathOf(fd(out.target->file), path) : ENOENT;
}

void removeOutput(const Output& out, const std::optional<FileIdentity>& identity) {
  if (identity && out.target->place && holds(placeOf(out), *identity)) {
    ::unlinkat(folderFd(out), placeOf(out).name.c_str(), 0);
  }
}

// The process's dispositions stay as the caller set them: SIGPIPE and
// SIGXFSZ are blocked in this thread only, so that the write that would
// raise one fails with EPIPE or EFBIG, and the instance it left pending is
// taken with sigtimedwait before the mask is given back. One that was
// pending already (blocked by the caller) is the caller's and stays.
struct HeldSignals {
  sigset_t saved;
  bool pendingBefore[2];
};

namespace {
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
}  // namespace

std::unique_ptr<HeldSignals, HeldSignalsDeleter> holdWriteSignals() {
  std::unique_ptr<HeldSignals, HeldSignalsDeleter> held(new HeldSignals{});
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  sigset_t block;
  sigemptyset(&block);
  for (size_t i = 0; i < std::size(kWriteSignals); ++i) {
    held->pendingBefore[i] = sigismember(&pending, kWriteSignals[i]) == 1;
    sigaddset(&block, kWriteSignals[i]);
  }
  ::pthread_sigmask(SIG_BLOCK, &block, &held->saved);
  return held;
}

void HeldSignalsDeleter::operator()(HeldSignals* held) const {
  const int savedErrno = errno;
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  for (size_t i = 0; i < std::size(kWriteSignals); ++i) {
    if (held->pendingBefore[i] || sigismember(&pending, kWriteSignals[i]) != 1) {
      continue;
    }
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, kWriteSignals[i]);
    const struct timespec now {};
    while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &held->saved, nullptr);
  delete held;
  errno = savedErrno;
}

// A Linux name is any bytes but "/" and NUL: a name from a Latin-1 zip is
// a name too.
bool namesAreText() { return false; }

bool isNotFound(int code) { return code == ENOENT; }
bool isNameTaken(int code) { return code == EEXIST; }
bool isDenied(int code) { return code == EACCES || code == EPERM; }
bool isUnsupported(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }
bool isADirectory(int code) { return code == EISDIR; }

}  // namespace host

std::string systemErrorText(int code) {
  std::string text;
  if (const locale_t english = englishLocale(); english != locale_t{}) {
    text = strerror_l(code, english);
  } else {
    // Only when memory ran out: the text in the process locale will do.
    char buf[256] = {};
    text = strerrorResult(strerror_r(code, buf, sizeof buf), buf);
  }
  text = withoutTrailingLineBreaks(std::move(text));
  return text.empty() ? "error #" + std::to_string(code) : text;
}

void secureRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw ConversionError("getrandom: " + systemErrorText(errno));
    }
    out = out.subspan(static_cast<size_t>(n));
  }
}

}  // namespace convert::platform
