// The platform layer on Linux: it needs getrandom(2), O_TMPFILE (or falls
// back to named temporaries) and /proc/self/fd (convert/CMakeLists.txt
// builds it for Linux only).
#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

namespace convert::platform {
namespace {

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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; errno tells why on -1.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Opens path for reading without waiting for a writer: open(2) of a FIFO
// that nobody writes to would block until one comes. Reads block as usual
// afterwards, so a FIFO being fed is read to its end and one without a
// writer reads as empty.
int openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail("open", path, errno);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    fail("open", path, code);
  }
  return fd;
}

// The size of a regular file as the system reports it, else 0: a first
// guess only, since the file may change while it is read.
size_t knownSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return 0;
  }
  return static_cast<uintmax_t>(st.st_size) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(st.st_size);
}

// Fills buffer from fd until it is full or the file ends; returns the
// number of bytes read.
size_t readInto(int fd, const std::string& path, std::span<uint8_t> buffer) {
  size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read", path, errno);
    }
    if (n == 0) {
      break;
    }
    used += static_cast<size_t>(n);
  }
  return used;
}

// Appends whatever follows the bytes already in data: all of a stream
// (FIFO, device), or what a file gained while it was read. Nothing follows
// in the usual case, and then data is left as it is. Otherwise the bytes
// are gathered in chunks and joined once at the end, which holds them at
// most twice; the count stops an endless source at kMaxInputFileSize.
void appendRest(int fd, const std::string& path, SecureBytes& data) {
  constexpr size_t kFirstChunk = size_t{4} << 10;
  constexpr size_t kLargestChunk = size_t{16} << 20;
  std::vector<SecureBytes> chunks;
  size_t total = data.size();
  for (size_t chunkSize = kFirstChunk;; chunkSize = std::min(chunkSize * 2, kLargestChunk)) {
    SecureBytes chunk(chunkSize);
    const size_t got = readInto(fd, path, std::span<uint8_t>(chunk));
    total += got;
    if (total > kMaxInputFileSize) {
      throwTooLargeToRead(path);
    }
    if (got == 0) {
      break;
    }
    chunk.resize(got);
    chunks.push_back(std::move(chunk));
    if (got < chunkSize) {
      break;
    }
  }
  if (chunks.empty()) {
    return;
  }
  data.reserve(total);
  for (SecureBytes& chunk : chunks) {
    data.insert(data.end(), chunk.begin(), chunk.end());
    SecureBytes().swap(chunk);
  }
}

void writeAll(int fd, const std::string& path, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("write", path, errno);
    }
    if (n == 0) {
      throw ConversionError("short write");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
}

// The file an output path finally names: its folder, open, and its name in
// that folder. Everything after is done relative to the folder, so that a
// path near PATH_MAX leaves room for the temporary's longer name.
struct Target {
  FileDescriptor folder;
  std::string name;
};

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens folder ("" for the current one), relative to base.
FileDescriptor openFolder(int base, const std::string& folder, const std::string& path) {
  FileDescriptor fd(::openat(base, folder.empty() ? "." : folder.c_str(), kFolderFlags));
  if (fd.get() < 0) {
    fail("open", path, errno);
  }
  return fd;
}

// The text of the symbolic link name in folder.
std::string readLinkAt(int folder, const std::string& name, const std::string& path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
  if (n < 0) {
    fail("open", path, errno);
  }
  if (static_cast<size_t>(n) >= text.size()) {
    fail("open", path, ENAMETOOLONG);
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

// Follows symbolic links at path through all their levels, as open(2)
// would, to the file that is to be replaced; a dangling link ends at the
// file it would create.
Target resolveTarget(const std::string& path) {
  // As many links as Linux follows in one lookup.
  constexpr int kMaxLinks = 40;
  std::string folder = folderOf(path);
  Target target{openFolder(AT_FDCWD, folder, path), path.substr(folder.size())};
  for (int links = 0;; ++links) {
    struct stat st {};
    if (target.name.empty() ||
        ::fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return target;
    }
    if (links == kMaxLinks) {
      fail("open", path, ELOOP);
    }
    const std::string link = readLinkAt(target.folder.get(), target.name, path);
    folder = folderOf(link);
    if (!folder.empty()) {
      target.folder =
          openFolder(link.front() == '/' ? AT_FDCWD : target.folder.get(), folder, path);
    }
    target.name = link.substr(folder.size());
  }
}

// Makes a rename in folder durable; a failure here changes nothing that
// the caller could act on, so it is not reported.
void syncFolder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes data into the existing file in place with create-or-truncate:
// devices, FIFOs and sockets, which a rename would replace by a regular
// file, and a file in a folder where no new file may be created. A FIFO
// without a reader fails with ENXIO instead of waiting for one.
void writeInPlace(const Target& target, const std::string& path, ByteView data) {
  FileDescriptor fd(::openat(target.folder.get(), target.name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0600));
  if (fd.get() < 0) {
    fail("open", path, errno);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fail("open", path, errno);
  }
  writeAll(fd.get(), path, data);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd.get()) != 0) {
    fail("write", path, errno);
  }
  if (fd.close() != 0) {
    fail("close", path, errno);
  }
}

// The new content on its way to the target. It is an unnamed file
// (O_TMPFILE) until it is complete and on disk, so that a crash or a
// failed write leaves nothing behind; only then is it linked under a
// temporary name and renamed over the target. Where the file system has no
// unnamed files, it is a named file from the start. A name it was given is
// removed again unless the rename took it.
class TemporaryFile {
 public:
  explicit TemporaryFile(int folder) : folder_(folder) {}
  ~TemporaryFile() {
    if (!name_.empty()) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file, readable and writable by its owner only; false with
  // errno set on failure.
  bool create() {
#ifdef O_TMPFILE
    // Linking an unnamed file goes through /proc (linkat with
    // AT_EMPTY_PATH needs a capability).
    if (::access("/proc/self/fd", X_OK) == 0) {
      fd_ = FileDescriptor(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (fd_.get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd_.get() >= 0;
      }
    }
#endif
    return createNamed();
  }

  // Writes data, flushes it to disk and closes the file under a name.
  void complete(const std::string& path, ByteView data) {
    writeAll(fd_.get(), path, data);
    if (::fsync(fd_.get()) != 0) {
      fail("write", path, errno);
    }
    if (name_.empty() && !linkUnnamed()) {
      fail("open", path, errno);
    }
    if (fd_.close() != 0) {
      fail("close", path, errno);
    }
  }

  // renameat(2) replaces the target in one step: readers see the old file
  // or the new one, never a partial one.
  void renameOver(const Target& target, const std::string& path) {
    if (::renameat(folder_, name_.c_str(), target.folder.get(), target.name.c_str()) != 0) {
      if (errno == EISDIR) {
        throwIsADirectory(path);
      }
      fail("open", path, errno);
    }
    name_.clear();
  }

 private:
  // O_EXCL on a fresh random name: no other file can be this one.
  bool createNamed() {
    return named([this](const std::string& name) {
      fd_ = FileDescriptor(
          ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      return fd_.get() >= 0;
    });
  }

  bool linkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return named([&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
  }

  // Gives the file a fresh temporary name in the folder through make, which
  // fails with EEXIST where the name is taken; false with errno set when
  // no name could be given.
  bool named(const std::function<bool(const std::string& name)>& make) {
    const Creation result = createUnderFreshName("", [&](const std::string& name) {
      if (make(name)) {
        name_ = name;
        return Creation::created;
      }
      return errno == EEXIST ? Creation::nameTaken : Creation::failed;
    });
    if (result == Creation::nameTaken) {
      errno = EEXIST;
    }
    return result == Creation::created;
  }

  int folder_;
  FileDescriptor fd_{-1};
  std::string name_;
};

// Replaces the regular file (or nothing) at target with a complete new
// file. Where the folder takes no new file but the file itself may be
// written, it is written in place instead.
void replaceAtomically(const Target& target, const std::string& path, ByteView data) {
  TemporaryFile temporary(target.folder.get());
  if (!temporary.create()) {
    const int code = errno;
    struct stat st {};
    if ((code == EACCES || code == EPERM) &&
        ::fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) &&
        ::faccessat(target.folder.get(), target.name.c_str(), W_OK, AT_EACCESS) == 0) {
      writeInPlace(target, path, data);
      return;
    }
    fail("open", path, code);
  }
  temporary.complete(path, data);
  temporary.renameOver(target, path);
  syncFolder(target.folder.get());
}

}  // namespace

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

SecureBytes readWholeFile(const std::string& path) {
  FileDescriptor fd(openForReading(path));
  try {
    const size_t expected = knownSize(fd.get());
    if (expected > kMaxInputFileSize) {
      throwTooLargeToRead(path);
    }
    // Read to the known size into a buffer of that size, so that a file is
    // held once; only what follows it needs another buffer.
    SecureBytes data(expected);
    const size_t got = readInto(fd.get(), path, std::span<uint8_t>(data));
    if (got < expected) {
      data.resize(got);
    } else {
      appendRest(fd.get(), path, data);
    }
    return data;
  } catch (const std::bad_alloc&) {
    throwTooLargeToRead(path);
  } catch (const std::length_error&) {
    throwTooLargeToRead(path);
  }
}

void replaceFile(const std::string& path, ByteView data) {
  if (path.empty()) {
    fail("open", path, ENOENT);
  }
  const Target target = resolveTarget(path);
  struct stat st {};
  const bool exists =
      ::fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (target.name.empty() || (exists && S_ISDIR(st.st_mode))) {
    throwIsADirectory(path);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    writeInPlace(target, path, data);
  } else {
    replaceAtomically(target, path, data);
  }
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
