// pfxpack-cli's calls of the Windows console, with the console replaced:
// Wine's console is not Windows', and a test cannot type at a real one.
//
// This program replaces entries of its own import table (MinGW names the
// slot of F __imp_F), through which host_win.cpp calls Windows. While a
// fake console is armed, standard input and error are that console: what
// is written to it, the input mode at each read, and the lines it hands
// out are the test's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "convert.h"
#include "host.h"
#include "import_slot_win.h"

extern "C" {
extern decltype(&GetStdHandle) importedGetStdHandle __asm__("__imp_GetStdHandle");
extern decltype(&GetConsoleMode) importedGetConsoleMode __asm__("__imp_GetConsoleMode");
extern decltype(&SetConsoleMode) importedSetConsoleMode __asm__("__imp_SetConsoleMode");
extern decltype(&WriteConsoleW) importedWriteConsoleW __asm__("__imp_WriteConsoleW");
extern decltype(&ReadConsoleW) importedReadConsoleW __asm__("__imp_ReadConsoleW");
extern decltype(&SetConsoleCtrlHandler) importedSetConsoleCtrlHandler __asm__(
    "__imp_SetConsoleCtrlHandler");
}

namespace {

using cli::host::LineRead;
using convert::SecureBytes;

// Handles that stand for the console's input and screen buffer.
HANDLE const kInput = reinterpret_cast<HANDLE>(0x1234);
HANDLE const kScreen = reinterpret_cast<HANDLE>(0x5678);
constexpr DWORD kStartMode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

struct FakeConsole {
  bool armed = false;
  DWORD mode = kStartMode;
  std::wstring screen;
  // Each read hands out the next chunk.
  std::deque<std::wstring> typed;
  // The input mode at each read.
  std::vector<DWORD> modesAtRead;
  PHANDLER_ROUTINE handler = nullptr;
  // Pressed during the next read: the handler is called as Windows would.
  bool ctrlCAtRead = false;
  // The input mode right after the handler ran.
  DWORD modeAfterCtrlC = 0;
  // SetConsoleMode fails, as on a console that is gone.
  bool modeRefused = false;
} console;

decltype(&GetStdHandle) realGetStdHandle;
decltype(&GetConsoleMode) realGetConsoleMode;
decltype(&SetConsoleMode) realSetConsoleMode;
decltype(&WriteConsoleW) realWriteConsoleW;
decltype(&ReadConsoleW) realReadConsoleW;
decltype(&SetConsoleCtrlHandler) realSetConsoleCtrlHandler;

HANDLE WINAPI fakeGetStdHandle(DWORD which) {
  if (!console.armed) {
    return realGetStdHandle(which);
  }
  return which == STD_INPUT_HANDLE ? kInput : kScreen;
}

BOOL WINAPI fakeGetConsoleMode(HANDLE handle, LPDWORD mode) {
  if (!console.armed) {
    return realGetConsoleMode(handle, mode);
  }
  *mode = handle == kInput ? console.mode : ENABLE_PROCESSED_OUTPUT;
  return TRUE;
}

BOOL WINAPI fakeSetConsoleMode(HANDLE handle, DWORD mode) {
  if (!console.armed) {
    return realSetConsoleMode(handle, mode);
  }
  if (console.modeRefused) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (handle == kInput) {
    console.mode = mode;
  }
  return TRUE;
}

BOOL WINAPI fakeWriteConsoleW(HANDLE handle, const void* text, DWORD length, LPDWORD written,
                              LPVOID reserved) {
  if (!console.armed) {
    return realWriteConsoleW(handle, text, length, written, reserved);
  }
  console.screen.append(static_cast<const wchar_t*>(text), length);
  *written = length;
  return TRUE;
}

BOOL WINAPI fakeReadConsoleW(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got,
                             LPVOID control) {
  if (!console.armed) {
    return realReadConsoleW(handle, buffer, size, got, control);
  }
  console.modesAtRead.push_back(console.mode);
  if (console.ctrlCAtRead && console.handler != nullptr) {
    console.ctrlCAtRead = false;
    // Windows calls the handlers; the program's says "not handled".
    EXPECT_FALSE(console.handler(CTRL_C_EVENT));
    console.modeAfterCtrlC = console.mode;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (console.typed.empty()) {
    *got = 0;
    return TRUE;
  }
  std::wstring& next = console.typed.front();
  const size_t n = std::min<size_t>(size, next.size());
  next.copy(static_cast<wchar_t*>(buffer), n);
  next.erase(0, n);
  if (next.empty()) {
    console.typed.pop_front();
  }
  *got = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WINAPI fakeSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!console.armed) {
    return realSetConsoleCtrlHandler(handler, add);
  }
  console.handler = add ? handler : nullptr;
  return TRUE;
}

const bool installed = [] {
  testing_support::replaceImport(importedGetStdHandle, &fakeGetStdHandle, &realGetStdHandle);
  testing_support::replaceImport(importedGetConsoleMode, &fakeGetConsoleMode, &realGetConsoleMode);
  testing_support::replaceImport(importedSetConsoleMode, &fakeSetConsoleMode, &realSetConsoleMode);
  testing_support::replaceImport(importedWriteConsoleW, &fakeWriteConsoleW, &realWriteConsoleW);
  testing_support::replaceImport(importedReadConsoleW, &fakeReadConsoleW, &realReadConsoleW);
  testing_support::replaceImport(importedSetConsoleCtrlHandler, &fakeSetConsoleCtrlHandler,
                                 &realSetConsoleCtrlHandler);
  return true;
}();

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installed);
    console = FakeConsole{};
    console.armed = true;
  }
  void TearDown() override { console.armed = false; }
};

std::string text(const SecureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(ConsoleTest, WritesUtf16ToTheConsole) {
  EXPECT_TRUE(
      cli::host::write(cli::host::Stream::error, "pfxpack-cli: open C:\\\xC3\xA4\xE2\x82\xAC"));
  EXPECT_EQ(console.screen, L"pfxpack-cli: open C:\\\u00E4\u20AC");
}

TEST_F(ConsoleTest, AsksWithoutEchoAndPutsTheModeBack) {
  // The answer comes in two reads, as a long line does.
  console.typed = {L"p\u00E4ss", L"wort \u20AC\r\n"};
  SecureBytes line;
  const LineRead read = cli::host::readHiddenLine("Password: ", line, 4096);
  EXPECT_EQ(read.end, LineRead::End::lineEnd) << read.failure;
  EXPECT_EQ(text(line), "p\xC3\xA4sswort \xE2\x82\xAC");
  ASSERT_EQ(console.modesAtRead.size(), 2u);
  for (const DWORD mode : console.modesAtRead) {
    EXPECT_EQ(mode & ENABLE_ECHO_INPUT, 0u);
    EXPECT_NE(mode & ENABLE_LINE_INPUT, 0u);
  }
  EXPECT_EQ(console.mode, kStartMode);
  EXPECT_EQ(console.handler, nullptr);
  // The prompt, then the line end that the console did not echo.
  EXPECT_EQ(console.screen, L"Password: \n");
}

// Where echo cannot be turned off, nothing is asked and nothing read.
TEST_F(ConsoleTest, DoesNotAskWhereTypingWouldShow) {
  console.modeRefused = true;
  console.typed = {L"secret\r\n"};
  SecureBytes line;
  const LineRead read = cli::host::readHiddenLine("Password: ", line, 4096);
  EXPECT_EQ(read.end, LineRead::End::failed);
  EXPECT_EQ(read.failure,
            "hide typing on the console: " + convert::systemErrorText(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(console.modesAtRead.empty());
  EXPECT_EQ(console.screen, L"");
  EXPECT_EQ(console.handler, nullptr);
}

TEST_F(ConsoleTest, CtrlCPutsTheModeBack) {
  console.ctrlCAtRead = true;
  SecureBytes line;
  const LineRead read = cli::host::readHiddenLine("Password: ", line, 4096);
  EXPECT_EQ(read.end, LineRead::End::failed);
  // Windows may end the program right after the handlers ran: by then
  // echo must be back.
  EXPECT_EQ(console.modeAfterCtrlC, kStartMode);
  EXPECT_EQ(console.mode, kStartMode);
}

TEST_F(ConsoleTest, ReadsWhatEndsTheLineOrTheInput) {
  struct Case {
    std::wstring typed;
    LineRead::End end;
    std::string line;
  };
  const Case cases[] = {
      {L"\r\n", LineRead::End::lineEnd, ""},
      {L"pw\n", LineRead::End::lineEnd, "pw"},
      {L"\x1A\r\n", LineRead::End::inputEnd, ""},
      {L"", LineRead::End::inputEnd, ""},
      {std::wstring(4097, L'a') + L"\r\n", LineRead::End::tooLong, ""},
      {L"\xD800x\r\n", LineRead::End::failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line) + " " + std::to_string(c.typed.size()));
    console.typed.clear();
    if (!c.typed.empty()) {
      console.typed.push_back(c.typed);
    }
    SecureBytes line;
    const LineRead read = cli::host::readHiddenLine("", line, 4096);
    EXPECT_EQ(read.end, c.end);
    if (c.end == LineRead::End::lineEnd) {
      EXPECT_EQ(text(line), c.line);
    }
    if (c.end == LineRead::End::failed) {
      EXPECT_EQ(read.failure, "read standard input: the text typed is not valid UTF-16");
    }
  }
}

// "-" at a console reads the line typed, with echo as it was.
TEST_F(ConsoleTest, StandardInputAtTheConsole) {
  console.typed = {L"\u00E4\r\n"};
  SecureBytes line;
  const LineRead read = cli::host::readFirstLine("-", line, 4096);
  EXPECT_EQ(read.end, LineRead::End::lineEnd);
  EXPECT_EQ(text(line), "\xC3\xA4");
  ASSERT_EQ(console.modesAtRead.size(), 1u);
  EXPECT_EQ(console.modesAtRead[0], kStartMode);
}

TEST(Environment, ReadsTheValueAsUtf8) {
  std::string failure;
  ASSERT_TRUE(SetEnvironmentVariableW(L"PFXPACK_TEST_PW", L"p\u00E4ss \u20AC"));
  EXPECT_EQ(text(*cli::host::environmentVariable("PFXPACK_TEST_PW", failure)),
            "p\xC3\xA4ss \xE2\x82\xAC");
  ASSERT_TRUE(SetEnvironmentVariableW(L"PFXPACK_TEST_PW", L""));
  const auto empty = cli::host::environmentVariable("PFXPACK_TEST_PW", failure);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(SetEnvironmentVariableW(L"PFXPACK_TEST_PW", L"\xDC00"));
  EXPECT_FALSE(cli::host::environmentVariable("PFXPACK_TEST_PW", failure));
  EXPECT_EQ(failure, "environment variable PFXPACK_TEST_PW is not valid UTF-16");
  failure.clear();
  ASSERT_TRUE(SetEnvironmentVariableW(L"PFXPACK_TEST_PW", nullptr));
  EXPECT_FALSE(cli::host::environmentVariable("PFXPACK_TEST_PW", failure));
  EXPECT_EQ(failure, "");
}

TEST(Arguments, ConvertedStrictly) {
  EXPECT_EQ(cli::host::utf8FromUtf16(L"C:\\Zertifikate \u00E4\u20AC\\cert.pem"),
            "C:\\Zertifikate \xC3\xA4\xE2\x82\xAC\\cert.pem");
  EXPECT_EQ(cli::host::utf8FromUtf16(L""), "");
  EXPECT_EQ(cli::host::utf8FromUtf16(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(cli::host::utf8FromUtf16(L"a\xD83D"));
}

}  // namespace
