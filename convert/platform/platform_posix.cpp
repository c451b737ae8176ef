#ifndef _WIN32

#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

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
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    fail("open", path, errno);
  }
  SecureBytes data;
  try {
    struct stat st {};
    // The size is only a first guess: the file may grow while it is read.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      data.reserve(static_cast<size_t>(st.st_size) + 1);
    }
    size_t used = 0;
    for (;;) {
      if (data.size() - used < 4096) {
        data.resize(std::max<size_t>(used + 65536, data.capacity()));
      }
      const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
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
    data.resize(used);
  } catch (const std::bad_alloc&) {
    throw ConversionError("read " + path + ": file too large to hold in memory");
  } catch (const std::length_error&) {
    throw ConversionError("read " + path + ": file too large to hold in memory");
  }
  return data;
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
