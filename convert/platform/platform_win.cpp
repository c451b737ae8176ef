// The platform layer on Windows, through the UTF-16 Windows API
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
#include "platform/platform_win.h"

namespace convert::platform {
namespace {

// fail with the calling thread's last error.
[[noreturn]] void failWithLastError(std::string_view operation, const std::string& path) {
  fail(operation, path, static_cast<int>(GetLastError()));
}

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

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) {
      CloseHandle(h_);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    if (h_ == INVALID_HANDLE_VALUE) {
      return true;
    }
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Every kind of sharing: opening the output path to see what it names
// must not stand in the way of another program, nor of the replace.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A new file in the folder of target (a path in long form) under a fresh
// random name (CREATE_NEW).
HANDLE createTemporaryBeside(const std::wstring& target, std::wstring* tempPath) {
  const std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  HANDLE h = INVALID_HANDLE_VALUE;
  const Creation result = createUnderFreshName("", [&](const std::string& name) {
    *tempPath = folder + widen(name);
    h = CreateFileW(tempPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return Creation::created;
    }
    return GetLastError() == ERROR_FILE_EXISTS ? Creation::nameTaken : Creation::failed;
  });
  if (result == Creation::nameTaken) {
    SetLastError(ERROR_FILE_EXISTS);
  }
  return h;
}

// Writes all of data to file at its current position.
void writeAll(HANDLE file, const std::string& path, ByteView data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
      failWithLastError("write", path);
    }
    if (written == 0) {
      throw ConversionError("short write");
    }
    data = data.subspan(written);
  }
}

// Flushes file to the disk and closes it.
void flushAndClose(Handle& file, const std::string& path) {
  if (!FlushFileBuffers(file.get())) {
    failWithLastError("write", path);
  }
  if (!file.close()) {
    failWithLastError("close", path);
  }
}

// Writes all of data to file, flushes it to the disk and closes it.
void writeAndClose(Handle& file, const std::string& path, ByteView data) {
  writeAll(file.get(), path, data);
  flushAndClose(file, path);
}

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

// The file an output path finally names, as Windows resolved it.
struct OutputTarget {
  std::wstring path;                     // in long form
  bool exists = false;                   // a file is there (not a folder)
  bool createdHere = false;              // by this export, through a dangling link
  std::optional<FileIdentity> identity;  // of the file there, if it is a file on a disk
};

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

// Lets Windows follow the links at the output path: the path is opened
// (its attributes only, which no other program's sharing mode can refuse)
// and the handle tells the final path, where the file is then replaced in
// its own folder and the links stay as they are. A dangling link has
// Windows create the file it names; that file is removed again if the
// export fails. A folder is refused, and so is a read-only file, which
// MoveFileExW would refuse only after the new file is written (Wine
// replaces it).
OutputTarget resolveOutput(const std::string& path) {
  const std::wstring given = longPathForm(path);
  Handle file(CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
      failWithLastError("open", path);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throwIsADirectory(path);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      fail("open", path, static_cast<int>(ERROR_ACCESS_DENIED));
    }
    return {finalPathOf(file.get(), given), true, false, identityOf(file.get())};
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    failWithLastError("open", path);
  }
  // Nothing there, or a link to nothing: GetFileAttributesW does not
  // follow the link.
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {given, false, false, std::nullopt};
  }
  Handle created(CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (created.get() == INVALID_HANDLE_VALUE) {
    failWithLastError("open", path);
  }
  const bool createdHere = GetLastError() != ERROR_ALREADY_EXISTS;
  return {finalPathOf(created.get(), given), true, createdHere, identityOf(created.get())};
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
// set; false with the last error set when it could not be done.
bool moveWhenFree(const std::wstring& from, const std::wstring& to, bool replace) {
  const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = kFirstPauseMs;; pause = std::min(pause * 2, kLongestPauseMs)) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) {
      return true;
    }
    const DWORD error = GetLastError();
    const ULONGLONG waited = GetTickCount64() - start;
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        waited >= kReplaceRetryMs) {
      SetLastError(error);
      return false;
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, kReplaceRetryMs - waited)));
  }
}

[[noreturn]] void throwChanged(const std::string& path) {
  throw ConversionError("open " + path + ": the file was moved or replaced during the export");
}

// Moves the file pointer of file to offset; false with the last error set.
bool seek(HANDLE file, uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// Takes the disk's room for size bytes of file before a byte of its
// content changes: the file is extended with zeros from its end, and cut
// back to where it ended if that fails (a full disk, a quota).
void reserve(HANDLE file, const std::string& path, uint64_t size) {
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(file, &end)) {
    failWithLastError("write", path);
  }
  const auto earlier = static_cast<uint64_t>(end.QuadPart);
  if (size <= earlier) {
    return;
  }
  const Bytes zeros(std::min<uint64_t>(size - earlier, 65536));
  try {
    if (!seek(file, earlier)) {
      failWithLastError("write", path);
    }
    for (uint64_t at = earlier; at < size;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), size - at));
      writeAll(file, path, ByteView(zeros).first(chunk));
      at += chunk;
    }
  } catch (...) {
    seek(file, earlier);
    SetEndOfFile(file);
    throw;
  }
}

// Writes data into the existing file at target, still the file that was
// resolved, after taking the room for it: for a folder that takes no new
// file while the file itself may be written, as on POSIX hosts. A full
// disk leaves the file as it was; then it is overwritten and cut to the
// new size.
void writeInPlace(const OutputTarget& target, const std::string& path, ByteView data) {
  Handle file(CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    failWithLastError("open", path);
  }
  if (identityOf(file.get()) != target.identity) {
    throwChanged(path);
  }
  reserve(file.get(), path, data.size());
  if (!seek(file.get(), 0)) {
    failWithLastError("write", path);
  }
  writeAll(file.get(), path, data);
  if (!SetEndOfFile(file.get())) {
    failWithLastError("write", path);
  }
  flushAndClose(file, path);
}

// Refuses to replace the target where its path no longer leads to the
// file that was resolved (a link at the final path is taken as it is, not
// followed).
void checkUnchanged(const OutputTarget& target, const std::string& path) {
  Handle now(CreateFileW(target.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (now.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      throwChanged(path);
    }
    fail("open", path, static_cast<int>(error));
  }
  if (identityOf(now.get()) != target.identity) {
    throwChanged(path);
  }
}

// Replaces the file at target by a complete new one: written beside it
// under a temporary name, flushed, then moved over it in one step, once
// the target's path is checked to still lead to the file resolved; a new
// target is created without replacing what appeared there. The temporary
// file is removed on any failure.
void replaceAtomically(const OutputTarget& target, const std::string& path, ByteView data) {
  std::wstring tempPath;
  Handle file(createTemporaryBeside(target.path, &tempPath));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && target.exists) {
      writeInPlace(target, path, data);
      return;
    }
    fail("open", path, static_cast<int>(error));
  }
  try {
    writeAndClose(file, path, data);
    // A new target is not replaced: a file that appeared there meanwhile
    // is left alone.
    if (target.exists) {
      checkUnchanged(target, path);
    }
    if (!moveWhenFree(tempPath, target.path, target.exists)) {
      const DWORD error = GetLastError();
      if (!target.exists && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        throwChanged(path);
      }
      fail("open", path, static_cast<int>(error));
    }
  } catch (...) {
    file.close();
    DeleteFileW(tempPath.c_str());
    throw;
  }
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

std::wstring longPathForm(const std::string& path) {
  const std::wstring typed = widen(path);
  if (typed.starts_with(L"\\\\?\\")) {
    return typed;
  }
  if (typed.empty()) {
    fail("open", path, ERROR_PATH_NOT_FOUND);
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      const DWORD error = GetLastError();
      fail("open", path, static_cast<int>(error != 0 ? error : ERROR_INVALID_NAME));
    }
    // Too small a buffer: the length asked for counts the terminating null.
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) {
      break;
    }
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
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

SecureBytes readWholeFile(const std::string& path, std::vector<FileIdentity>* inputs) {
  Handle file(CreateFileW(longPathForm(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    failWithLastError("open", path);
  }
  if (inputs != nullptr) {
    if (const std::optional<FileIdentity> identity = identityOf(file.get())) {
      inputs->push_back(*identity);
    }
  }
  // The size a file on a disk claims; other handles (a pipe, a console)
  // claim none.
  LARGE_INTEGER size{};
  const uint64_t expected = GetFileType(file.get()) == FILE_TYPE_DISK &&
                                    GetFileSizeEx(file.get(), &size) && size.QuadPart > 0
                                ? static_cast<uint64_t>(size.QuadPart)
                                : 0;
  return readAll(path, expected, [&](std::span<uint8_t> buffer) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr)) {
      failWithLastError("read", path);
    }
    return static_cast<size_t>(got);
  });
}

void replaceFile(const std::string& path, ByteView data, std::span<const FileIdentity> inputs) {
  if (const std::string device = reservedDeviceName(path); !device.empty()) {
    throw ConversionError("open " + path + ": " + device + " is a reserved device name on Windows");
  }
  const OutputTarget target = resolveOutput(path);
  // The file that would be replaced is the one the links lead to.
  if (target.identity) {
    refuseInput(path, *target.identity, inputs);
  }
  try {
    replaceAtomically(target, path, data);
  } catch (...) {
    if (target.createdHere) {
      DeleteFileW(target.path.c_str());
    }
    throw;
  }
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
