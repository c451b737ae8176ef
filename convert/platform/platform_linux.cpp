// The platform layer on Linux: it needs getrandom(2), statx(2) and
// renameat2(2), and uses O_TMPFILE where the file system has it (else
// named temporaries); /proc need not be mounted (convert/CMakeLists.txt
// builds it for Linux only).
#include <fcntl.h>
#include <locale.h>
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
#include <functional>
#include <optional>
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

// One read(2) into buffer: the number of bytes read, 0 at the end.
size_t readSome(int fd, const std::string& path, std::span<uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) {
      fail("read", path, errno);
    }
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

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

[[noreturn]] void throwChanged(const std::string& path) {
  throw ConversionError("open " + path + ": the file was moved or replaced during the export");
}

// What statx(2) says of the file open as fd: whether the attribute is set,
// false where the file system does not tell.
bool hasAttribute(int fd, uint64_t attribute) {
  struct statx sx {};
  return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0, &sx) == 0 &&
         (sx.stx_attributes_mask & attribute) != 0 && (sx.stx_attributes & attribute) != 0;
}

// Where a file is named: its folder, open, and its name there. Everything
// after is done relative to the folder, so that no full path is formed:
// a path near PATH_MAX leaves room for the temporary's longer name.
struct Place {
  FileDescriptor folder;
  std::string name;
};

// Opens folder ("" for the one from stands for) relative to from.
FileDescriptor openFolder(int from, const std::string& folder) {
  return FileDescriptor(
      ::openat(from, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Whether the file st is named at place.
bool holds(const Place& place, const struct stat& st) {
  struct stat there {};
  return ::fstatat(place.folder.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(there, st);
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
    if (place.folder.get() < 0) {
      fail("open", path, errno);
    }
    struct stat st {};
    if (place.name.empty() ||
        ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return final;
    }
    if (++final.links > kMaxLinks) {
      fail("open", path, ELOOP);
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t n =
        ::readlinkat(place.folder.get(), place.name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) {
      fail("open", path, n < 0 ? errno : ENAMETOOLONG);
    }
    text.resize(static_cast<size_t>(n));
    const std::string next = folderOf(text);
    place = Place{openFolder(place.folder.get(), next), text.substr(next.size())};
  }
}

// The output as the kernel resolved its path.
struct Output {
  // The file path leads to, or -1 for a file yet to be created.
  FileDescriptor file{-1};
  struct stat st {};
  // Where the file is named, or is to be created; none for a file without
  // a name in a folder (a deleted file, a memfd) and for anything but a
  // regular file.
  std::optional<Place> place;
  // The file is mounted on its own (a bind mount of one file), and a
  // rename over it would be refused.
  bool mountRoot = false;
  // The file was created empty by the open that followed a dangling link.
  bool createdEmpty = false;
};

// Removes the empty file that following a dangling link created, if its
// name still leads to it.
void removeCreated(const Output& out) {
  if (out.createdEmpty && out.place && holds(*out.place, out.st)) {
    ::unlinkat(out.place->folder.get(), out.place->name.c_str(), 0);
  }
}

// Nothing is at the end of path: a new file in path's folder, or the
// target of a dangling link, which is followed by the open that creates
// the file it names, as a shell's redirection would (so the kernel's rules
// for following it hold). The created file is removed again if the
// export fails, from here on.
Output newOutput(const std::string& path) {
  FinalPlace final = finalPlaceOf(path);
  Output out;
  struct stat there {};
  if (final.place.name.empty()) {
    throwIsADirectory(path);
  }
  if (::fstatat(final.place.folder.get(), final.place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) ==
      0) {
    throwChanged(path);
  }
  if (errno != ENOENT) {
    fail("open", path, errno);
  }
  out.place = std::move(final.place);
  if (final.links == 0) {
    return out;
  }
  out.file = FileDescriptor(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (out.file.get() < 0 || ::fstat(out.file.get(), &out.st) != 0) {
    fail("open", path, errno);
  }
  // Where the file was not created at the place found, the links changed
  // meanwhile, and the file cannot be found to be removed.
  if (!holds(*out.place, out.st)) {
    throwChanged(path);
  }
  out.createdEmpty = S_ISREG(out.st.st_mode) && out.st.st_size == 0;
  if (!S_ISREG(out.st.st_mode)) {
    out.place.reset();
  }
  return out;
}

// Lets the kernel resolve path, with every rule it applies to following
// links (a nosymfollow mount, fs.protected_symlinks): the file it leads
// to, or the place of a file to create. A name that no longer leads to the
// file the kernel opened means that it was moved meanwhile.
Output resolveOutput(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno != ENOENT) {
      fail("open", path, errno);
    }
    return newOutput(path);
  }
  Output out;
  out.file = std::move(file);
  if (::fstat(out.file.get(), &out.st) != 0) {
    fail("open", path, errno);
  }
  if (S_ISREG(out.st.st_mode) && out.st.st_nlink > 0) {
    FinalPlace final = finalPlaceOf(path);
    if (!holds(final.place, out.st)) {
      throwChanged(path);
    }
    out.place = std::move(final.place);
    out.mountRoot = hasAttribute(out.file.get(), STATX_ATTR_MOUNT_ROOT);
  }
  return out;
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

// Makes room for size bytes in the regular file fd (st as it was) before
// a byte of it changes, so that a full disk or the file size limit leaves
// it as it was. fallocate(2) reserves the blocks; where the file system
// has none (ext2, ramfs, some network file systems), the file is extended
// with zeros past its end, and cut back if that fails. Returns false for a
// file that does not keep the size it is given (a /proc or /sys file,
// whose size says nothing of its content), which is then written as a
// shell's ">" writes it.
bool reserve(int fd, const std::string& path, const struct stat& st, off_t size) {
  // fallocate does not check the limit, and SIGXFSZ may be ignored.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    fail("write", path, EFBIG);
  }
  if (size == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
    return true;
  }
  if (errno != EOPNOTSUPP) {
    fail("write", path, errno);
  }
  if (size <= st.st_size) {
    return true;
  }
  struct stat grown {};
  if (::ftruncate(fd, size) != 0 || ::fstat(fd, &grown) != 0) {
    fail("write", path, errno);
  }
  if (grown.st_size != size) {
    return false;
  }
  const std::vector<uint8_t> zeros(std::min<size_t>(static_cast<size_t>(size - st.st_size), 65536));
  for (off_t at = st.st_size; at < size;) {
    const size_t chunk = std::min<size_t>(zeros.size(), static_cast<size_t>(size - at));
    const ssize_t n = ::pwrite(fd, zeros.data(), chunk, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      ::ftruncate(fd, st.st_size);
      fail("write", path, code);
    }
    at += n;
  }
  return true;
}

// Writes data into the file open for writing as fd: devices, FIFOs and
// sockets, which a rename would replace by a regular file, files without a
// name, a file mounted on its own, and a file in a folder where no new
// file may be created or no name removed. A regular file gets the space
// for its new size before any byte of it changes (reserve); then it is
// overwritten, cut to the new size and flushed. (A crash in the middle
// still leaves it partly written.)
void writeInPlace(FileDescriptor fd, const std::string& path, ByteView data) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fail("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    fail("open", path, errno);
  }
  const auto size = static_cast<off_t>(data.size());
  const bool storage = S_ISREG(st.st_mode) && reserve(fd.get(), path, st, size);
  writeAll(fd.get(), path, data);
  // fsync of a file with nothing to flush answers EINVAL.
  if (storage &&
      (::ftruncate(fd.get(), size) != 0 || (::fsync(fd.get()) != 0 && errno != EINVAL))) {
    fail("write", path, errno);
  }
  if (fd.close() != 0) {
    fail("close", path, errno);
  }
}

// Writes the file the kernel resolved in place, opened by path as a
// shell's ">" would open it, but without truncating and without waiting
// for a FIFO's reader (ENXIO instead): the kernel applies every rule it
// applies to such an open, fs.protected_fifos and fs.protected_regular
// (a FIFO or file of another user in a sticky world-writable folder)
// included, and magic links (/dev/stdout on a pipe, /proc/self/fd/N of a
// memfd or a deleted file) open as they do for the shell. Where path no
// longer leads to that file, the file it leads to is closed unwritten.
// (Where the file was removed after it was resolved, O_CREAT creates an
// empty one in its place, which is left as it is.)
void openAndWriteInPlace(const Output& out, const std::string& path, ByteView data) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    fail("open", path, errno);
  }
  if (!sameFile(st, out.st)) {
    throwChanged(path);
  }
  writeInPlace(std::move(fd), path, data);
}

// The new content on its way to the target. It is an unnamed file
// (O_TMPFILE) until it is complete and on disk, so that a crash or a
// failed write leaves nothing behind. A new target gets it under its own
// name at once, an existing one through a temporary name and a rename.
// Where the file system has no unnamed files, or refuses to link one, it
// is a named file from the start, unless the folder lets no name be
// removed (append-only), where a name once made would stay. A name it was
// given is removed again unless the rename took it.
class TemporaryFile {
 public:
  TemporaryFile(int folder, bool mayName) : folder_(folder), mayName_(mayName) {}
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
    fd_ = FileDescriptor(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ||
        !mayName_) {
      return fd_.get() >= 0;
    }
    return createNamed();
  }

  // Writes data, flushes it to disk and closes the file under a temporary
  // name, for renameOver.
  void complete(const std::string& path, ByteView data) {
    fill(path, data);
    if (name_.empty() && !named([this](const std::string& name) { return linkUnnamed(name); })) {
      renamed(path);
      fill(path, data);
    }
    if (fd_.close() != 0) {
      fail("close", path, errno);
    }
  }

  // renameat(2) replaces the target in one step: readers see the old file
  // or the new one, never a partial one.
  void renameOver(const Place& target, const std::string& path) {
    if (::renameat(folder_, name_.c_str(), target.folder.get(), target.name.c_str()) != 0) {
      if (errno == EISDIR) {
        throwIsADirectory(path);
      }
      fail("open", path, errno);
    }
    name_.clear();
  }

  // Writes data, flushes it and gives the file the name of the new target
  // without replacing anything: where a file has appeared there meanwhile,
  // "open <path>: the file was moved or replaced during the export".
  void completeAsNew(const Place& target, const std::string& path, ByteView data) {
    fill(path, data);
    if (name_.empty()) {
      struct stat st {};
      if (::fstat(fd_.get(), &st) != 0) {
        fail("write", path, errno);
      }
      if (linkUnnamed(target.folder.get(), target.name)) {
        if (fd_.close() != 0) {
          const int code = errno;
          if (holds(target, st)) {
            ::unlinkat(target.folder.get(), target.name.c_str(), 0);
          }
          fail("close", path, code);
        }
        return;
      }
      if (errno == EEXIST) {
        throwChanged(path);
      }
      renamed(path);
      fill(path, data);
    }
    if (fd_.close() != 0) {
      fail("close", path, errno);
    }
    if (::renameat2(folder_, name_.c_str(), target.folder.get(), target.name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      name_.clear();
      return;
    }
    if (errno == EEXIST) {
      throwChanged(path);
    }
    if (errno != EINVAL) {
      fail("open", path, errno);
    }
    // A file system without RENAME_NOREPLACE (some network file systems):
    // checked right before the rename, which leaves a moment open.
    struct stat there {};
    if (::fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      throwChanged(path);
    }
    renameOver(target, path);
  }

 private:
  void fill(const std::string& path, ByteView data) {
    writeAll(fd_.get(), path, data);
    if (::fsync(fd_.get()) != 0) {
      fail("write", path, errno);
    }
  }

  // Drops the unnamed file that could not be linked for a named one, where
  // the folder allows it; else fails with the link's error.
  void renamed(const std::string& path) {
    if (!mayName_) {
      fail("open", path, errno);
    }
    fd_ = FileDescriptor(-1);
    if (!createNamed()) {
      fail("open", path, errno);
    }
  }

  // O_EXCL on a fresh random name: no other file can be this one.
  bool createNamed() {
    return named([this](const std::string& name) {
      fd_ = FileDescriptor(
          ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      return fd_.get() >= 0;
    });
  }

  // Links the unnamed file as name in folder without replacing anything
  // there (EEXIST): with AT_EMPTY_PATH where the process may, else through
  // /proc; false with errno set where neither works.
  bool linkUnnamed(int folder, const std::string& name) {
    if (::linkat(fd_.get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  bool linkUnnamed(const std::string& name) { return linkUnnamed(folder_, name); }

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
  bool mayName_;
  FileDescriptor fd_{-1};
  std::string name_;
};

// Refuses the rename where the target's name no longer leads to the file
// the kernel resolved.
void checkUnchanged(const Output& out, const std::string& path) {
  struct stat now {};
  const Place& place = *out.place;
  if (::fstatat(place.folder.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      fail("open", path, errno);
    }
    throwChanged(path);
  }
  if (!sameFile(now, out.st)) {
    throwChanged(path);
  }
}

// Replaces the regular file at the output's place with a complete new
// file. Where the folder takes no new file, or lets no name be removed
// (append-only), but the file itself may be written, it is written in
// place instead.
void replaceExisting(const Output& out, const std::string& path, ByteView data) {
  const Place& place = *out.place;
  if (hasAttribute(place.folder.get(), STATX_ATTR_APPEND)) {
    openAndWriteInPlace(out, path, data);
    return;
  }
  TemporaryFile temporary(place.folder.get(), true);
  if (!temporary.create()) {
    const int code = errno;
    if (code == EACCES || code == EPERM) {
      openAndWriteInPlace(out, path, data);
      return;
    }
    fail("open", path, code);
  }
  temporary.complete(path, data);
  checkUnchanged(out, path);
  temporary.renameOver(place, path);
  syncFolder(place.folder.get());
}

// Creates the new file at place, complete, without replacing a file that
// appeared there meanwhile.
void createNew(const Place& place, const std::string& path, ByteView data) {
  TemporaryFile temporary(place.folder.get(), !hasAttribute(place.folder.get(), STATX_ATTR_APPEND));
  if (!temporary.create()) {
    fail("open", path, errno);
  }
  temporary.completeAsNew(place, path, data);
  syncFolder(place.folder.get());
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

SecureBytes readWholeFile(const std::string& path, std::vector<FileIdentity>* inputs) {
  FileDescriptor fd(openForReading(path));
  struct stat st {};
  if (inputs != nullptr && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    inputs->push_back(identityOf(st));
  }
  return readAll(path, knownSize(fd.get()),
                 [&](std::span<uint8_t> buffer) { return readSome(fd.get(), path, buffer); });
}

void replaceFile(const std::string& path, ByteView data, std::span<const FileIdentity> inputs) {
  if (path.empty()) {
    fail("open", path, ENOENT);
  }
  const Output out = resolveOutput(path);
  if (out.file.get() >= 0) {
    if (S_ISDIR(out.st.st_mode)) {
      throwIsADirectory(path);
    }
    refuseInput(path, identityOf(out.st), inputs);
  }
  try {
    if (out.file.get() < 0) {
      createNew(*out.place, path, data);
    } else if (out.place && !out.mountRoot) {
      replaceExisting(out, path, data);
    } else {
      openAndWriteInPlace(out, path, data);
    }
  } catch (...) {
    removeCreated(out);
    throw;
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
