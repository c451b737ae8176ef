// The platform layer on Windows, through the UTF-16 Windows API: the host
// calls of platform_host.h, the system's error texts and the random source
// (convert/CMakeLists.txt builds it for Windows only).
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h must come first: bcrypt.h relies on its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/platform_host.h"
#include "platform/platform_win.h"

namespace convert::platform {
namespace {

using host::File;
using host::Kind;
using host::Output;

// The calling thread's last error, for a call that failed; never 0, which
// would stand for success.
int lastError() {
  const DWORD error = GetLastError();
  return static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE);
}

// fail with the calling thread's last error.
[[noreturn]] void failWithLastError(std::string_view operation, const std::string& path) {
  fail(operation, path, lastError());
}

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }
File fileOf(HANDLE handle) { return File(reinterpret_cast<intptr_t>(handle)); }

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(const wchar_t* wide, size_t length) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The message for code in the given language, or "" when there is none.
std::string formatMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length != 0 ? narrow(buffer, length) : std::string();
  LocalFree(buffer);
  return text;
}

// longPathForm, with its failure as an error code.
int longPath(const std::string& path, std::wstring& wide) {
  const std::wstring typed = widen(path);
  if (typed.starts_with(L"\\\\?\\")) {
    wide = typed;
    return 0;
  }
  if (typed.empty()) {
    return ERROR_PATH_NOT_FOUND;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      const DWORD error = GetLastError();
      return static_cast<int>(error != 0 ? error : ERROR_INVALID_NAME);
    }
    // Too small a buffer: the length asked for counts the terminating null.
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) {
      break;
    }
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    wide = full;
  } else if (full.starts_with(L"\\\\")) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return 0;
}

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
std::wstring finalPathOf(HANDLE file, const std::wstring& fallback) {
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

// Moves the file pointer of file to offset; false with the last error set.
bool seek(HANDLE file, uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// Writes zeros into file from its file pointer, at earlier, up to size;
// 0, or the error code (a write that takes nothing counts as a full disk).
int writeZeros(HANDLE file, uint64_t earlier, uint64_t size) {
  const Bytes zeros(std::min<uint64_t>(size - earlier, 65536));
  for (uint64_t at = earlier; at < size;) {
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(zeros.size(), size - at));
    DWORD written = 0;
    if (!WriteFile(file, zeros.data(), chunk, &written, nullptr)) {
      return lastError();
    }
    if (written == 0) {
      return ERROR_DISK_FULL;
    }
    at += written;
  }
  return 0;
}

// The Windows error code that status stands for, as Windows maps it
// (RtlNtStatusToDosError, looked up in ntdll, which every process has
// loaded), so that its text is worded as the other failures are.
DWORD win32ErrorOf(NTSTATUS status) {
  using Mapper = ULONG(WINAPI*)(NTSTATUS);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : nullptr;
  if (found == nullptr) {
    return static_cast<DWORD>(status);
  }
  // Through void (*)(), the one function type any other converts from
  // without a warning.
  return reinterpret_cast<Mapper>(reinterpret_cast<void (*)()>(found))(status);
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

Output outputOf(Kind kind, HANDLE file, std::wstring path) {
  Output out;
  out.kind = kind;
  if (file != INVALID_HANDLE_VALUE) {
    out.identity = identityOf(file);
    path = finalPathOf(file, path);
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
    return outputOf(Kind::newFile, INVALID_HANDLE_VALUE, given);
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

// The file is extended with zeros from its end, and cut back to where it
// ended if that fails (a full disk, a quota); the file pointer is left at
// the start.
int reserve(const File& file, const FileFacts&, uint64_t size, bool& keepsSize) {
  const HANDLE h = handleOf(file);
  keepsSize = true;
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(h, &end)) {
    return lastError();
  }
  const auto earlier = static_cast<uint64_t>(end.QuadPart);
  if (size > earlier) {
    const int code = seek(h, earlier) ? writeZeros(h, earlier, size) : lastError();
    if (code != 0) {
      // SetEndOfFile cuts at the file pointer: only where it is back at the
      // earlier end, or the file would lose what it held.
      if (seek(h, earlier)) {
        SetEndOfFile(h);
      }
      return code;
    }
  }
  return seek(h, 0) ? 0 : lastError();
}

// SetEndOfFile cuts at the file pointer, which the write of size bytes
// from the start left at size.
int truncateAndFlush(const File& file, uint64_t) {
  return SetEndOfFile(handleOf(file)) && FlushFileBuffers(handleOf(file)) ? 0 : lastError();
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
  const File now = fileOf(CreateFileW(pathOf(out).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!now.isOpen()) {
    return lastError();
  }
  identity = identityOf(handleOf(now));
  return 0;
}

void removeOutput(const Output& out, const std::optional<FileIdentity>&) {
  DeleteFileW(pathOf(out).c_str());
}

bool isNotFound(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
bool isNameTaken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }
bool isDenied(int code) { return code == ERROR_ACCESS_DENIED; }
bool isUnsupported(int code) { return code == ERROR_NOT_SUPPORTED; }
// A move onto a folder fails as any other failed move does.
bool isADirectory(int) { return false; }

}  // namespace host

std::wstring longPathForm(const std::string& path) {
  std::wstring wide;
  if (const int code = longPath(path, wide)) {
    fail("open", path, code);
  }
  return wide;
}

std::string reservedDeviceName(const std::string& path) {
  // The last component; "C:nul" names "nul" in the current folder of C:.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  if (name.size() == path.size() && name.size() >= 2 && name[1] == ':') {
    name.erase(0, 2);
  }
  // Windows drops trailing dots and blanks, and maps the part before an
  // extension or a stream (':'), blanks before them ignored.
  name.erase(name.find_last_not_of(". ") + 1);
  name.erase(std::min(name.find_first_of(".:"), name.size()));
  name.erase(name.find_last_not_of(' ') + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") {
    return name;
  }
  // COM and LPT with a digit from 1 to 9, or with a superscript 1, 2 or 3
  // (in UTF-8), which Windows counts as digits too.
  if (name.starts_with("COM") || name.starts_with("LPT")) {
    const std::string_view number = std::string_view(name).substr(3);
    if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00b9" ||
        number == "\u00b2" || number == "\u00b3") {
      return name;
    }
  }
  return {};
}

std::string systemErrorText(int code) {
  const DWORD error = static_cast<DWORD>(code);
  std::string text = formatMessage(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) {
    text = formatMessage(error, 0);
  }
  text = withoutTrailingLineBreaks(std::move(text));
  return text.empty() ? "winapi error #" + std::to_string(error) : text;
}

// The system's preferred generator needs no provider, handle or lock: it
// is what Microsoft documents for new code.
void secureRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      throw ConversionError("BCryptGenRandom: " +
                            systemErrorText(static_cast<int>(win32ErrorOf(status))));
    }
    out = out.subspan(chunk);
  }
}

}  // namespace convert::platform
