// The calls of host.h on Windows, through the UTF-16 Windows API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <vector>

#include "host.h"
#include "line.h"

namespace cli::host {
namespace {

using convert::SecureBytes;
// UTF-16 text that may hold a password, wiped when dropped.
using SecureWide = std::vector<wchar_t, convert::WipingAllocator<wchar_t>>;

bool inputClosedAtStart = false;

HANDLE standardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

std::string failureText(std::string_view operation, std::string_view what, DWORD code) {
  return std::string(operation) + " " + std::string(what) + ": " +
         convert::systemErrorText(static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE));
}

// UTF-8 to UTF-16, refusing broken UTF-8.
std::optional<std::wstring> widen(std::string_view utf8) {
  if (utf8.empty()) {
    return std::wstring();
  }
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

// UTF-16 to UTF-8 into out, refusing a lone surrogate.
bool narrowInto(const wchar_t* wide, size_t length, SecureBytes& out) {
  out.clear();
  if (length == 0) {
    return true;
  }
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide,
                                       static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return false;
  }
  out.resize(static_cast<size_t>(size));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length),
                      reinterpret_cast<char*>(out.data()), size, nullptr, nullptr);
  return true;
}

// Reads a file or a pipe up to and including the first LF into line.
LineRead readLineFrom(HANDLE handle, std::string_view what, SecureBytes& line, size_t limit) {
  return readLineWith(
      [&]() -> ByteRead {
        uint8_t byte = 0;
        DWORD got = 0;
        if (!ReadFile(handle, &byte, 1, &got, nullptr)) {
          const DWORD error = GetLastError();
          // A pipe whose writer has gone has ended.
          if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return {ByteRead::Kind::inputEnd, 0, {}};
          }
          return {ByteRead::Kind::failed, 0, failureText("read", what, error)};
        }
        if (got == 0) {
          return {ByteRead::Kind::inputEnd, 0, {}};
        }
        return {ByteRead::Kind::byte, byte, {}};
      },
      line, limit);
}

// Reads one line typed at the console, as UTF-16, into line as UTF-8.
// The console ends it with CR LF; Ctrl+Z alone on the line ends the input.
LineRead readConsoleLine(HANDLE console, SecureBytes& line, size_t limit) {
  SecureWide typed;
  typed.reserve(limit + 2);
  for (;;) {
    wchar_t chunk[64];
    DWORD got = 0;
    const BOOL ok =
        ReadConsoleW(console, chunk, static_cast<DWORD>(std::size(chunk)), &got, nullptr);
    if (!ok) {
      convert::secureWipe(chunk, sizeof chunk);
      return {LineRead::End::failed, failureText("read", "standard input", GetLastError())};
    }
    typed.insert(typed.end(), chunk, chunk + got);
    convert::secureWipe(chunk, sizeof chunk);
    if (got == 0) {
      return {LineRead::End::inputEnd, {}};
    }
    if (!typed.empty() && typed.back() == L'\n') {
      break;
    }
    if (typed.size() > limit + 2) {
      return {LineRead::End::tooLong, {}};
    }
  }
  typed.pop_back();
  if (!typed.empty() && typed.back() == L'\r') {
    typed.pop_back();
  }
  if (typed.size() == 1 && typed[0] == L'\x1A') {
    return {LineRead::End::inputEnd, {}};
  }
  if (!narrowInto(typed.data(), typed.size(), line)) {
    return {LineRead::End::failed, "read standard input: the text typed is not valid UTF-16"};
  }
  return {line.size() > limit ? LineRead::End::tooLong : LineRead::End::lineEnd, {}};
}

// The console's input mode while echo is off, for Ctrl+C to put back.
HANDLE quietConsole = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreOnCtrl(DWORD /*event*/) {
  if (quietConsole != nullptr) {
    SetConsoleMode(quietConsole, savedMode);
  }
  // On to the next handler: the default one ends the program.
  return FALSE;
}

}  // namespace

void prepareStandardStreams() { inputClosedAtStart = standardHandle(STD_INPUT_HANDLE) == nullptr; }

bool inputWasClosed() { return inputClosedAtStart; }

bool inputIsTerminal() { return isConsole(standardHandle(STD_INPUT_HANDLE)); }

bool write(Stream stream, std::string_view text) {
  const HANDLE handle =
      standardHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr) {
    return false;
  }
  if (isConsole(handle)) {
    // Our texts are UTF-8; a broken sequence (none is expected) shows as
    // U+FFFD rather than losing the line.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

LineRead readFirstLine(const std::string& path, SecureBytes& line, size_t limit) {
  if (path == "-") {
    const HANDLE input = standardHandle(STD_INPUT_HANDLE);
    if (input == nullptr) {
      return {LineRead::End::failed, "read standard input: it is closed"};
    }
    if (isConsole(input)) {
      return readConsoleLine(input, line, limit);
    }
    return readLineFrom(input, "standard input", line, limit);
  }
  const std::optional<std::wstring> wide = widen(path);
  if (!wide) {
    return {LineRead::End::failed, "open " + path + ": the path is not valid UTF-8"};
  }
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {LineRead::End::failed, failureText("open", path, GetLastError())};
  }
  LineRead result = readLineFrom(file, path, line, limit);
  CloseHandle(file);
  return result;
}

LineRead readHiddenLine(std::string_view prompt, SecureBytes& line, size_t limit) {
  const HANDLE console = standardHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (console == nullptr || !GetConsoleMode(console, &mode)) {
    return {LineRead::End::failed, failureText("read", "standard input", GetLastError())};
  }
  savedMode = mode;
  quietConsole = console;
  SetConsoleCtrlHandler(restoreOnCtrl, TRUE);
  if (!SetConsoleMode(console,
                      (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT)) {
    // What is typed would be shown: nothing is asked.
    const DWORD error = GetLastError();
    quietConsole = nullptr;
    SetConsoleCtrlHandler(restoreOnCtrl, FALSE);
    return {LineRead::End::failed, failureText("hide typing on", "the console", error)};
  }
  write(Stream::error, prompt);
  const LineRead result = readConsoleLine(console, line, limit);
  SetConsoleMode(console, mode);
  quietConsole = nullptr;
  SetConsoleCtrlHandler(restoreOnCtrl, FALSE);
  // The line end typed was not echoed either.
  write(Stream::error, "\n");
  return result;
}

std::optional<SecureBytes> environmentVariable(const std::string& name, std::string& failure) {
  const std::optional<std::wstring> wideName = widen(name);
  if (!wideName) {
    failure = "environment variable " + name + ": the name is not valid UTF-8";
    return std::nullopt;
  }
  SetLastError(0);
  const DWORD size = GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return SecureBytes();
  }
  SecureWide value(size);
  const DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(), size);
  if (length == 0) {
    return SecureBytes();
  }
  SecureBytes utf8;
  if (!narrowInto(value.data(), length, utf8)) {
    failure = "environment variable " + name + " is not valid UTF-16";
    return std::nullopt;
  }
  return utf8;
}

std::optional<std::string> utf8FromUtf16(const wchar_t* text) {
  SecureBytes utf8;
  if (!narrowInto(text, wcslen(text), utf8)) {
    return std::nullopt;
  }
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace cli::host
