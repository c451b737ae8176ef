// The calls each host provides (platform_linux.cpp, platform_win_host.cpp),
// over which platform_common.cpp writes readWholeFile and replaceFile
// once. Each is one thin call of the host, POSIX-shaped: it answers 0, or
// the host's error code (errno on Linux, GetLastError() on Windows) for
// systemErrorText; what a code means to the export is asked of the
// predicates below, and the order of the calls, what is refused, what is
// removed on failure and every failure text stay in the common code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bytes.h"
#include "platform/platform.h"

namespace convert::platform::host {

// Closes a handle of the host; 0, or the error code (it is closed all
// the same).
int closeHandle(intptr_t handle);

// An open file of the host, a descriptor on Linux and a HANDLE on
// Windows (-1 is neither), closed when dropped.
class File {
 public:
  static constexpr intptr_t kNone = -1;

  File() = default;
  explicit File(intptr_t handle) : handle_(handle) {}
  ~File() { close(); }
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  File& operator=(File&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return handle_ != kNone; }
  intptr_t handle() const { return handle_; }
  // Closes it now; 0, or the error code.
  int close() { return isOpen() ? closeHandle(std::exchange(handle_, kNone)) : 0; }

 private:
  intptr_t handle_ = kNone;
};

// What the host tells of an open file.
struct FileFacts {
  // Which file it is: any file on Linux, a file on a disk on Windows.
  std::optional<FileIdentity> identity;
  // A file on storage, which keeps the size it is given (not a device, a
  // FIFO, a socket or a pipe).
  bool regular = false;
  // The size that a regular file claims (0 where it claims none).
  uint64_t size = 0;
};
int factsOf(const File& file, FileFacts& facts);

// Reading: opens path without waiting for a FIFO's writer, and reads what
// there is into buffer (got is 0 at the end).
int openForReading(const std::string& path, File& file);
int readSome(const File& file, std::span<uint8_t> buffer, size_t& got);

// What the output path leads to.
enum class Kind {
  // Nothing: a new file is created there, and replaces nothing.
  newFile,
  // A regular file with a name in a folder: a new file replaces it.
  namedFile,
  // Anything else, written in place: a device, a FIFO, a socket, a file
  // without a name in a folder or mounted on its own.
  inPlace,
  // A folder, which is refused.
  directory,
};

// Where the output is, in the host's own terms (its folder and name, held
// open on Linux; its final path on Windows).
struct Target;
struct TargetDeleter {
  void operator()(Target* target) const;
};

// The output as the host resolved its path.
struct Output {
  Kind kind = Kind::newFile;
  // Of the file the path leads to.
  std::optional<FileIdentity> identity;
  // The file was created (empty) by the open that followed a dangling
  // link.
  bool created = false;
  // The folder lets no name be removed (append-only on Linux): a temporary
  // name made there would stay.
  bool folderKeepsNames = false;
  std::unique_ptr<Target, TargetDeleter> target;
};

// Lets the host resolve path, its rules for following links included, and
// says what it leads to. It throws the failures of that resolution itself:
// "open <path>: <text>", and what the host refuses of the path alone (a
// read-only file or a device name on Windows; a name that no longer leads
// to what the system opened, on Linux).
Output resolveOutput(const std::string& path);

// The output written in place: opens the file the path leads to for
// writing (path as given, out as resolved), without truncating it and
// without waiting for a FIFO's reader.
int openInPlace(const Output& out, const std::string& path, File& file);
// Takes the disk space for the first size bytes of the regular file
// without changing its size or content; isUnsupported where the host or
// the file system has no such call, and an error where the space would
// pass a limit that the call itself does not check.
int allocate(const File& file, uint64_t size);
// Sets the size of the regular file, cutting it or extending it with a
// hole that reads as zeros.
int resize(const File& file, uint64_t size);
// Moves the position of the next write to offset.
int seek(const File& file, uint64_t offset);

// Writes what it can of data at the file's position (written is the
// count).
int writeSome(const File& file, ByteView data, size_t& written);
// Flushes the file to the disk.
int flush(const File& file);

// The new file, beside the output in its folder: without a name, where the
// host has unnamed files (O_TMPFILE on Linux), or under the temporary name
// given.
int createUnnamed(const Output& out, File& file);
int createNamed(const Output& out, const std::string& name, File& file);
// Gives the unnamed file the temporary name given, or ("") the output's
// own name, without replacing a file there.
int linkUnnamed(const Output& out, const File& file, const std::string& name);
// Gives the file at the temporary name the output's name: in place of the
// file there, in one step, or without replacing one.
int replace(const Output& out, const std::string& name);
int nameNew(const Output& out, const std::string& name);
// Makes the new name durable; a failure changes nothing the caller could
// act on.
void syncFolder(const Output& out);
void removeTemporary(const Output& out, const std::string& name);

// Which file the output's name leads to now, a link there taken as it is.
int identityThere(const Output& out, std::optional<FileIdentity>& identity);
// Which file path (as given) leads to now, its links followed as an open
// follows them.
int identityAt(const std::string& path, std::optional<FileIdentity>& identity);
// The absolute path of the output's name as the host tells it from what
// it holds (the folder's handle on Linux, the file's final path on
// Windows), so that it follows the folder where that was moved.
int finalPathOf(const Output& out, std::string& path);
// Removes the output's name, where it still leads to the file identity
// (Windows removes it without asking).
void removeOutput(const Output& out, const std::optional<FileIdentity>& identity);

// The signals that a write may raise (SIGPIPE and SIGXFSZ on Linux)
// held back in the calling thread until the handle is dropped, which
// takes any instance that a write raised meanwhile and gives the thread
// its signal mask back; the process's dispositions are not touched.
// Nothing on a host whose writes raise no signal (an empty handle).
struct HeldSignals;
struct HeldSignalsDeleter {
  void operator()(HeldSignals* held) const;
};
std::unique_ptr<HeldSignals, HeldSignalsDeleter> holdWriteSignals();

// Whether the host's names are text (UTF-16 on Windows), into which a
// path must convert exactly; on Linux a name is bytes, taken as they are.
bool namesAreText();

// What an error code means: nothing at a name, a name taken, a folder that
// takes no new file, no unnamed files in it, and a folder in the way.
bool isNotFound(int code);
bool isNameTaken(int code);
bool isDenied(int code);
bool isUnsupported(int code);
bool isADirectory(int code);

}  // namespace convert::platform::host
