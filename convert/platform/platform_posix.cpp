#ifndef _WIN32

#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "convert.h"
#include "platform/platform.h"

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

[[noreturn]] void fail(std::string_view operation, const std::string& path, int code) {
  throw ConversionError(std::string(operation) + " " + path + ": " + systemErrorText(code));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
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
  return static_cast<uintmax_t>(st.st_size) > SIZE_MAX ? SIZE_MAX
                                                       : static_cast<size_t>(st.st_size);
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

// Creates a new file next to path that no other file can be: O_EXCL on a
// fresh random name, readable and writable by the owner only.
int createTemporaryBeside(const std::string& path, std::string* tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryNameBeside(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      *tempPath = std::move(name);
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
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

// Writes data into the temporary file and closes it; the file is on disk
// when this returns.
void fillTemporary(FileDescriptor& fd, const std::string& path, ByteView data) {
  writeAll(fd.get(), path, data);
  if (::fsync(fd.get()) != 0) {
    fail("write", path, errno);
  }
  if (fd.close() != 0) {
    fail("close", path, errno);
  }
}

// Makes the rename itself durable; a failure here changes nothing that the
// caller could act on, so it is not reported.
void syncFolderOf(const std::string& path) {
  const std::string folder = folderOf(path);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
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
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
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
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw ConversionError("open " + path + ": is a directory");
  }
  std::string tempPath;
  FileDescriptor fd(createTemporaryBeside(path, &tempPath));
  if (fd.get() < 0) {
    fail("open", path, errno);
  }
  try {
    fillTemporary(fd, path, data);
    // rename(2) replaces path in one step: readers see the old file or the
    // new one, never a partial one.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
      if (errno == EISDIR) {
        throw ConversionError("open " + path + ": is a directory");
      }
      fail("open", path, errno);
    }
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  syncFolderOf(path);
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

#endif  // _WIN32
