// Windows error codes and their texts: the system's message, in US English
// where Windows has it.
#include "platform/platform_win_error.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/platform_win_utf16.h"

namespace convert::platform {
namespace {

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

}  // namespace

int lastError() {
  const DWORD error = GetLastError();
  return static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE);
}

// Looked up in ntdll, which every process has loaded.
int errorOfStatus(long status) {
  using Mapper = ULONG(WINAPI*)(NTSTATUS);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : nullptr;
  if (found == nullptr) {
    return static_cast<int>(status);
  }
  // Through void (*)(), the one function type any other converts from
  // without a warning.
  return static_cast<int>(
      reinterpret_cast<Mapper>(reinterpret_cast<void (*)()>(found))(static_cast<NTSTATUS>(status)));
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

}  // namespace convert::platform
