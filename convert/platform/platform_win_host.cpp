// The host calls of platform_host.h on Windows, through the UTF-16 Windows
// API (convert/CMakeLists.txt builds the platform_win_ files for Windows
// only).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/platform_host.h"
#include "platform/platform_win_device_name.h"
#include "platform/platform_win_error.h"
#include "platform/platform_win_long_path.h"
#include "platform/platform_win_utf16.h"

namespace convert::platform {
namespace {

using host::File;
using host::Kind;
using host::Output;

// fail with the calling thread's last error.
[[noreturn]] void failWithLastError(std::string_view operation, const std::string& path) {
  fail(operation, path, lastError());
}

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }
File fileOf(HANDLE handle) { return File(reinterpret_cast<intptr_t>(handle)); }

// Every kind of sharing: opening the output path to see what it names
// must not stand in the way of another program, nor of the replace.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The identity of the file open as file, if it is a file on a disk.
std::optional<FileIdentity> identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The path of the file that an open handle stands for, after every
// symbolic link and junction on the way ("\\?\C:\..." or
// "\\?\UNC\..."); fallback where the file system cannot say.
std::wstring finalPathOfHandle(HANDLE file, const std::wstring& fallback) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return fallback;
    }
    // Too small a buffer: the length asked for counts the terminating null.
    const bool fits = length < final.size();
    final.resize(length);
    if (fits) {
      return final;
    }
  }
}

// Virus scanners, the search indexer and cloud-sync clients open a file
// for a moment right after it is written; MoveFileExW then fails with a
// sharing violation or access denied although the file would be free a
// few milliseconds later. Such a failure is retried with growing pauses
// for up to two seconds; any other failure is final at once.
constexpr ULONGLONG kReplaceRetryMs = 2000;
constexpr DWORD kFirstPauseMs = 10;
constexpr DWORD kLongestPauseMs = 250;

// Moves the file at from to to, over a file there only where replace is
// set; 0, or the error code.
int moveWhenFree(const std::wstring& from, const std::wstring& to, bool replace) {
  const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = kFirstPauseMs;; pause = std::min(pause * 2, kLongestPauseMs)) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) {
      return 0;
    }
    const int error = lastError();
    const ULONGLONG waited = GetTickCount64() - start;
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        waited >= kReplaceRetryMs) {
      return error;
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, kReplaceRetryMs - waited)));
  }
}

}  // namespace

namespace host {

// The output as Windows resolved its path.
struct Target {
  // The path of the file, or of the file to create, in long form.
  std::wstring path;
};

void TargetDeleter::operator()(Target* target) const { delete target; }

namespace {

const std::wstring& pathOf(const Output& out) { return out.target->path; }

// The path of name in the output's folder.
std::wstring beside(const Output& out, const std::string& name) {
  return pathOf(out).substr(0, pathOf(out).find_last_of(L'\\') + 1) + widen(name);
}

// path (in long form) with its folder named by the folder's final path,
// so that the new file is made, named and removed in the folder the path
// leads to now, even where a link on the way is switched meanwhile; path
// as it is where the folder cannot be opened (its own failure comes when
// the file is created).
std::wstring inFinalFolder(const std::wstring& path) {
  const size_t separator = path.find_last_of(L'\\');
  const std::wstring folder = path.substr(0, separator + 1);
  const File opened = fileOf(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.isOpen()) {
    return path;
  }
  std::wstring final = finalPathOfHandle(handleOf(opened), folder);
  if (!final.ends_with(L'\\')) {
    final += L'\\';
  }
  return final + path.substr(separator + 1);
}

Output outputOf(Kind kind, HANDLE file, std::wstring path) {
  Output out;
  out.kind = kind;
  if (file != INVALID_HANDLE_VALUE) {
    out.identity = identityOf(file);
    path = finalPathOfHandle(file, path);
  }
  out.target.reset(new Target{std::move(path)});
  return out;
}

}  // namespace

// Windows follows the links at the output path: the path is opened (its
// attributes only, which no other program's sharing mode can refuse) and
// the handle tells the final path, where the file is then replaced in its
// own folder and the links stay as they are. A dangling link has Windows
// create the file it names. A read-only file is refused, which MoveFileExW
// would refuse only after the new file is written (Wine replaces it).
Output resolveOutput(const std::string& path) {
  if (const std::string device = reservedDeviceName(path); !device.empty()) {
    throw ConversionError("open " + path + ": " + device + " is a reserved device name on Windows");
  }
  const std::wstring given = longPathForm(path);
  const File file = fileOf(CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.isOpen()) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(file), &info)) {
      failWithLastError("open", path);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return outputOf(Kind::directory, INVALID_HANDLE_VALUE, given);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      fail("open", path, static_cast<int>(ERROR_ACCESS_DENIED));
    }
    return outputOf(Kind::namedFile, handleOf(file), given);
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    failWithLastError("open", path);
  }
  // Nothing there, or a link to nothing: GetFileAttributesW does not
  // follow the link.
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return outputOf(Kind::newFile, INVALID_HANDLE_VALUE, inFinalFolder(given));
  }
  const File created = fileOf(CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!created.isOpen()) {
    failWithLastError("open", path);
  }
  const bool createdHere = GetLastError() != ERROR_ALREADY_EXISTS;
  Output out = outputOf(Kind::namedFile, handleOf(created), given);
  out.created = createdHere;
  return out;
}

int closeHandle(intptr_t handle) {
  return CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : lastError();
}

// Other handles than those of files on a disk (a pipe, a console) claim
// no size.
int factsOf(const File& file, FileFacts& facts) {
  facts.identity = identityOf(handleOf(file));
  facts.regular = GetFileType(handleOf(file)) == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  if (facts.regular && GetFileSizeEx(handleOf(file), &size) && size.QuadPart > 0) {
    facts.size = static_cast<uint64_t>(size.QuadPart);
  }
  return 0;
}

int openForReading(const std::string& path, File& file) {
  std::wstring wide;
  if (const int code = longPath(path, wide)) {
    return code;
  }
  file = fileOf(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.isOpen() ? 0 : lastError();
}

int readSome(const File& file, std::span<uint8_t> buffer, size_t& got) {
  DWORD read = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(handleOf(file), buffer.data(), want, &read, nullptr)) {
    return lastError();
  }
  got = read;
  return 0;
}

// The existing file at its final path.
int openInPlace(const Output& out, const std::string&, File& file) {
  file = fileOf(CreateFileW(pathOf(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.isOpen() ? 0 : lastError();
}

// Windows takes the room by writing: the file is extended with zeros.
int allocate(const File&, uint64_t) { return ERROR_NOT_SUPPORTED; }

int seek(const File& file, uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN) ? 0 : lastError();
}

// SetEndOfFile cuts or extends the file at its file pointer, which is
// left at size.
int resize(const File& file, uint64_t size) {
  if (const int code = seek(file, size)) {
    return code;
  }
  return SetEndOfFile(handleOf(file)) ? 0 : lastError();
}

int writeSome(const File& file, ByteView data, size_t& written) {
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
  DWORD done = 0;
  if (!WriteFile(handleOf(file), data.data(), chunk, &done, nullptr)) {
    return lastError();
  }
  written = done;
  return 0;
}

int flush(const File& file) { return FlushFileBuffers(handleOf(file)) ? 0 : lastError(); }

// Windows has no unnamed files: every new file is made under a temporary
// name (CREATE_NEW), which a crash may leave behind.
int createUnnamed(const Output&, File&) { return ERROR_NOT_SUPPORTED; }
int linkUnnamed(const Output&, const File&, const std::string&) { return ERROR_NOT_SUPPORTED; }

int createNamed(const Output& out, const std::string& name, File& file) {
  file = fileOf(CreateFileW(beside(out, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.isOpen() ? 0 : lastError();
}

int replace(const Output& out, const std::string& name) {
  return moveWhenFree(beside(out, name), pathOf(out), true);
}

int nameNew(const Output& out, const std::string& name) {
  return moveWhenFree(beside(out, name), pathOf(out), false);
}

// MOVEFILE_WRITE_THROUGH has made the move durable.
void syncFolder(const Output&) {}

void removeTemporary(const Output& out, const std::string& name) {
  DeleteFileW(beside(out, name).c_str());
}

// A link at the final path is taken as it is, not followed.
int identityThere(const Output& out, std::optional<FileIdentity>& identity) {
  const File now = fileOf(
      CreateFileW(pathOf(out).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!now.isOpen()) {
    return lastError();
  }
  identity = identityOf(handleOf(now));
  return 0;
}

int identityAt(const std::string& path, std::optional<FileIdentity>& identity) {
  std::wstring wide;
  if (const int code = longPath(path, wide)) {
    return code;
  }
  const File now = fileOf(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!now.isOpen()) {
    return lastError();
  }
  identity = identityOf(handleOf(now));
  return 0;
}

// The final path of the file at the output's final path, as a person
// knows it: links on the way are followed by Windows again, and the
// "\\?\" prefix is dropped where the path fits without it.
int finalPathOf(const Output& out, std::string& path) {
  const File now = fileOf(CreateFileW(pathOf(out).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!now.isOpen()) {
    return lastError();
  }
  path = narrow(plainPathForm(finalPathOfHandle(handleOf(now), pathOf(out))));
  return 0;
}

void removeOutput(const Output& out, const std::optional<FileIdentity>&) {
  DeleteFileW(pathOf(out).c_str());
}

// Writes on Windows raise no signal.
struct HeldSignals {};
void HeldSignalsDeleter::operator()(HeldSignals* held) const { delete held; }
std::unique_ptr<HeldSignals, HeldSignalsDeleter> holdWriteSignals() { return nullptr; }

// A path becomes UTF-16, which holds every name of a Windows folder.
bool namesAreText() { return true; }

bool isNotFound(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
bool isNameTaken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }
bool isDenied(int code) { return code == ERROR_ACCESS_DENIED; }
bool isUnsupported(int code) { return code == ERROR_NOT_SUPPORTED; }
// A move onto a folder fails as any other failed move does.
bool isADirectory(int) { return false; }

}  // namespace host

}  // namespace convert::platform
