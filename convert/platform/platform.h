// The host: files, error texts and the secure random source. Linux uses
// POSIX calls and getrandom; Windows gets its own branch.
#pragma once

#include <span>
#include <string>

#include "bytes.h"

namespace convert::platform {

// The system's message for an error code, trailing line breaks removed.
std::string systemErrorText(int code);

// The largest input file read: far above any certificate chain or key, and
// low enough that an endless source (/dev/zero) is refused long before
// memory runs out. Counted while reading; the size a file claims is only a
// first guess.
inline constexpr size_t kMaxInputFileSize = size_t{256} << 20;

// Reads a whole file into memory that is wiped when dropped (a key file may
// hold a key in the clear). A FIFO without a writer reads as empty.
// Failures: "open <path>: <text>", "read <path>: <text>", and
// "read <path>: file too large to hold in memory" above kMaxInputFileSize.
SecureBytes readWholeFile(const std::string& path);

// Throws the failure for an input that is too large to hold in memory.
[[noreturn]] void throwTooLargeToRead(const std::string& path);

// Writes data to path. Symbolic links at path are followed to the file
// they name (a dangling one creates it). A regular file, or a missing one,
// is replaced in one step by a complete new file (mode 0600): on failure
// the earlier file stays as it was. Devices, FIFOs and sockets are written
// in place with create-or-truncate, and so is a writable file in a folder
// that takes no new file. Failures: "open <path>: <text>" (also
// "open <path>: is a directory"), "write <path>: <text>",
// "close <path>: <text>", "short write".
// On Windows, every path reaches Windows in its long form (no MAX_PATH
// limit), a name that Windows maps to a device is refused
// ("open <path>: CON is a reserved device name on Windows"), and so is a
// read-only file; a replace that another program holds up for a moment
// (a virus scanner, a sync client) is retried for two seconds.
void replaceFile(const std::string& path, ByteView data);

// The folder part of path with its trailing separator ("" for a bare name).
std::string folderOf(const std::string& path);

// A fresh random name for a temporary file in the same folder as path
// (".pfxpack-<random>.tmp"); replaceFile names its new file so until the
// rename over the target.
std::string temporaryNameBeside(const std::string& path);

// The host's cryptographically secure generator; throws ConversionError
// with the platform's message on failure.
void secureRandom(std::span<uint8_t> out);

}  // namespace convert::platform
