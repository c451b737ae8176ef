// Long paths on Windows: the "\\?\" form that skips MAX_PATH, made from a
// path as typed, and the form a person knows, made back from it.
#include "platform/platform_win_long_path.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/platform_common.h"
#include "platform/platform_win_utf16.h"

namespace convert::platform {
namespace {

const std::wstring kLongPrefix = L"\\\\?\\";
const std::wstring kLongUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

int longPath(const std::string& path, std::wstring& wide) {
  const std::wstring typed = widen(path);
  if (typed.starts_with(kLongPrefix)) {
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
  if (full.starts_with(kLongPrefix) || full.starts_with(L"\\\\.\\")) {
    wide = full;
  } else if (full.starts_with(L"\\\\")) {
    wide = kLongUncPrefix + full.substr(2);
  } else {
    wide = kLongPrefix + full;
  }
  return 0;
}

std::wstring longPathForm(const std::string& path) {
  std::wstring wide;
  if (const int code = longPath(path, wide)) {
    fail("open", path, code);
  }
  return wide;
}

// MAX_PATH counts the terminating null.
std::wstring plainPathForm(const std::wstring& path) {
  std::wstring plain;
  if (path.starts_with(kLongUncPrefix)) {
    plain = L"\\\\" + path.substr(kLongUncPrefix.size());
  } else if (path.starts_with(kLongPrefix) && path.size() >= kLongPrefix.size() + 3 &&
             path[kLongPrefix.size() + 1] == L':' && path[kLongPrefix.size() + 2] == L'\\') {
    plain = path.substr(kLongPrefix.size());
  } else {
    return path;
  }
  return plain.size() < MAX_PATH ? plain : path;
}

}  // namespace convert::platform
