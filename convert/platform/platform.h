// The host: files, error texts and the secure random source. Linux uses
// its system calls, /proc and getrandom; Windows gets its own branch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"

namespace convert::platform {

// The system's message for an error code, trailing line breaks removed.
std::string systemErrorText(int code);

// The largest input file read: far above any certificate chain or key, and
// low enough that an endless source (/dev/zero) is refused long before
// memory runs out. Counted while reading; the size a file claims is only a
// first guess.
inline constexpr size_t kMaxInputFileSize = size_t{256} << 20;

// Which file a handle reads or writes: the device and the inode number on
// Linux, the volume serial number and the file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Reads a whole file into memory that is wiped when dropped (a key file may
// hold a key in the clear). A FIFO without a writer reads as empty. With
// inputs given, a regular file (one that a write could replace) adds its
// identity, taken from the handle it is read through. Failures:
// "open <path>: <text>", "read <path>: <text>", and
// "read <path>: file too large to hold in memory" above kMaxInputFileSize.
SecureBytes readWholeFile(const std::string& path, std::vector<FileIdentity>* inputs = nullptr);

// Throws the failure for an input that is too large to hold in memory.
[[noreturn]] void throwTooLargeToRead(const std::string& path);

// Writes data to path, unless path leads to one of the inputs
// ("open <path>: is also an input file"). The system resolves path, its
// rules for following links included; a link is followed to the file it
// names (a dangling one creates it). A regular file, or a missing one, is
// replaced in its own folder in one step by a complete new file (mode
// 0600): on failure the earlier file stays as it was, and where the name
// no longer leads to the file the system resolved, nothing is replaced
// ("open <path>: the file was moved or replaced during the export").
// Devices, FIFOs, sockets and files without a name in a folder (a pipe, a
// deleted file) are written in place, and so is a writable file in a
// folder that takes no new file, after reserving its new size. Failures:
// "open <path>: <text>" (also "open <path>: is a directory"),
// "write <path>: <text>", "close <path>: <text>", "short write".
// On Windows, every path reaches Windows in its long form (no MAX_PATH
// limit), a name that Windows maps to a device is refused
// ("open <path>: CON is a reserved device name on Windows"), and so is a
// read-only file; a replace that another program holds up for a moment
// (a virus scanner, a sync client) is retried for two seconds.
void replaceFile(const std::string& path, ByteView data, std::span<const FileIdentity> inputs = {});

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
