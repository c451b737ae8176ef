// Texts of the Windows tests: UTF-16 to UTF-8, and the system's US English
// message for an error code, as the platform layer words its failures.
#pragma once

#include <windows.h>

#include <array>
#include <string>

namespace convert::platform::windows_text {

inline std::string utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// FormatMessageW's US English text for code, without the line break that
// ends it.
inline std::string messageOf(DWORD code) {
  std::array<wchar_t, 512> buffer{};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
    --length;
  }
  return utf8(std::wstring(buffer.data(), length));
}

}  // namespace convert::platform::windows_text
