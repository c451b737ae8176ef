// The host: files, error texts and the secure random source. One contract
// for both hosts: platform_common.cpp writes readWholeFile and replaceFile
// once, over the calls that platform_linux.cpp and platform_win_host.cpp each
// provide (platform_host.h).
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
// names (a dangling one creates it, and a failed export removes it
// again). A regular file, or a missing one, is replaced in its own folder
// in one step by a complete new file: on failure the earlier file stays
// as it was. Right before that step the name is checked to still lead to
// the file the system resolved, and a new file is given its name without
// replacing one that appeared there meanwhile; otherwise nothing is
// replaced ("open <path>: the file was moved or replaced during the
// export"). Devices, FIFOs, sockets and files without a name in a folder
// (a pipe, a deleted file) are written in place, and so are a file
// mounted on its own and a writable file in a folder that takes no new
// file or lets no name be removed; such a regular file gets the room for
// its new size first (a full disk or the file size limit leaves it as it
// was). After the final step the path must still lead to the file
// written: where a folder on the way was moved or swapped meanwhile (a
// "current" link switched to a new release, a folder renamed and made
// anew), "open <path>: the folder was moved during the export; the new
// file is at <where>". Returns the absolute path of the file written, as
// the system tells it from what it holds (links resolved; the path as
// given where the system cannot tell). A write that would raise SIGPIPE
// (a FIFO whose reader has gone) or SIGXFSZ (the file size limit) fails
// with its error text instead: both are held back in the calling thread
// while this runs, and an instance a write raised is taken before the
// thread's signal mask is given back; the signal dispositions of the
// process are left alone. Failures: "open <path>: <text>" (also
// "open <path>: is a directory"), "write <path>: <text>",
// "close <path>: <text>", "short write".
//
// Where the hosts differ, and why:
// - Linux writes the new file unnamed (O_TMPFILE) and names it only when
//   it is complete, so a crash leaves nothing behind; Windows has no
//   unnamed files, and a crash may leave ".pfxpack-<random>.tmp".
// - Linux creates the file with mode 0600; Windows applies no creation
//   mode and refuses a read-only target (MoveFileExW would refuse it only
//   after the new file is written).
// - Linux reserves room with fallocate(2) (zeros past the end where the
//   file system has none); Windows always extends with zeros. /proc and
//   /sys files, which keep no size, are written as a shell writes them.
// - Linux names the file written from the folder's handle (through /proc,
//   or where it is not mounted, from a working folder of the thread's
//   own); Windows from the file's final path
//   (GetFinalPathNameByHandleW), without the "\\?\" prefix where the
//   path fits in MAX_PATH.
// - Windows refuses a path that is not well-formed UTF-8, which it could
//   only change into another name; Linux hands its bytes to the kernel
//   as they are, the names a Linux folder holds being bytes.
// - Windows hands every path over in its long form (no MAX_PATH limit),
//   refuses a name that it maps to a device ("open <path>: CON is a
//   reserved device name on Windows"), and retries for two seconds a
//   replace that another program holds up for a moment (a virus scanner,
//   a sync client): Windows lets an open file block a rename, Linux does
//   not.
// - On Linux the links are resolved by the kernel and found again without
//   /proc, so they work in a container without it and past PATH_MAX;
//   Windows follows them itself and names the final path
//   (GetFinalPathNameByHandleW).
// - The file that a dangling link created is removed by a failed export
//   on Linux only where its name still leads to it; Windows removes the
//   name (DeleteFileW).
std::string replaceFile(const std::string& path, ByteView data,
                        std::span<const FileIdentity> inputs = {});

// The folder part of path with its trailing separator ("" for a bare name).
std::string folderOf(const std::string& path);

// A fresh random name for a temporary file in the same folder as path
// (".pfxpack-<random>.tmp"); replaceFile names its new file so until the
// rename over the target.
std::string temporaryNameBeside(const std::string& path);

// The host's cryptographically secure generator (getrandom on Linux,
// BCryptGenRandom with the system's preferred generator on Windows);
// throws ConversionError with the call's name and the system text on
// failure.
void secureRandom(std::span<uint8_t> out);

}  // namespace convert::platform
