// The Windows platform layer on a real Windows API (tools/windows/test.sh
// runs it under Wine): system texts, UTF-16 paths, long paths and device
// names, the replace through a temporary file and MoveFileExW, and the
// random source (BCryptGenRandom). Expected system texts are read from
// FormatMessageW here, since they differ between Windows versions,
// languages and Wine. What Wine does not show (links, MAX_PATH) is proven
// with Windows' calls replaced, in output_faults_win_test.cpp.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h must come first: bcrypt.h relies on its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "platform/platform.h"
#include "platform/platform_win_device_name.h"
#include "platform/platform_win_long_path.h"
#include "platform/windows_text.h"
#include "test_support.h"

extern "C" {
extern decltype(&BCryptGenRandom) importedBCryptGenRandom __asm__("__imp_BCryptGenRandom");
}

namespace convert::platform {
namespace {

using testing_support::expectFailure;
using testing_support::TempDir;

using windows_text::messageOf;
using windows_text::utf8;

// The names in folder, as the UTF-16 API lists them.
std::set<std::wstring> entriesOf(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list " << utf8(folder);
    return names;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.insert(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::string contentOf(const std::string& path) {
  const SecureBytes bytes = readWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A temporary folder with its path in both encodings.
struct Folder {
  TempDir dir;
  std::wstring wide = dir.path().wstring();
  std::string path = utf8(wide);
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
};

// The current folder, as Windows gives it (no trailing separator).
std::wstring currentFolder() {
  std::array<wchar_t, 32768> buffer{};
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  std::wstring folder(buffer.data(), length);
  if (folder.ends_with(L'\\')) {
    folder.pop_back();
  }
  return folder;
}

TEST(LongPathForm, AbsoluteNormalisedAndPrefixed) {
  const std::wstring here = currentFolder();
  const std::string deep = "C:\\" + std::string(300, 'd') + "\\out.p12";
  const struct {
    std::string typed;
    std::wstring expected;
  } cases[] = {
      {"C:\\certs\\out.p12", L"\\\\?\\C:\\certs\\out.p12"},
      {deep, L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\out.p12"},
      // "/" is a separator, "." and ".." are resolved, trailing dots and
      // blanks dropped, all as Windows does without the prefix.
      {"C:/certs/./old/../out.p12", L"\\\\?\\C:\\certs\\out.p12"},
      {"C:\\certs\\out.p12. .", L"\\\\?\\C:\\certs\\out.p12"},
      {"C:\\..\\certs\\out.p12", L"\\\\?\\C:\\certs\\out.p12"},
      // UNC paths, with either separator.
      {"\\\\server\\share\\certs\\out.p12", L"\\\\?\\UNC\\server\\share\\certs\\out.p12"},
      {"//server/share/certs/../out.p12", L"\\\\?\\UNC\\server\\share\\out.p12"},
      // Relative to the current folder.
      {"out.p12", L"\\\\?\\" + here + L"\\out.p12"},
      {"sub\\..\\.\\out.p12", L"\\\\?\\" + here + L"\\out.p12"},
      // Already in long form: used as it is, even "..".
      {"\\\\?\\C:\\certs\\..\\out.p12", L"\\\\?\\C:\\certs\\..\\out.p12"},
      {"\\\\?\\UNC\\server\\share\\out.p12", L"\\\\?\\UNC\\server\\share\\out.p12"},
      // The device namespace stays as it is.
      {"\\\\.\\C:\\certs\\out.p12", L"\\\\.\\C:\\certs\\out.p12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(utf8(longPathForm(c.typed)), utf8(c.expected));
  }
  expectFailure([] { longPathForm(""); }, "open : " + messageOf(ERROR_PATH_NOT_FOUND));
}

TEST(ReservedDeviceName, NamesWindowsMapsToADevice) {
  const struct {
    const char* path;
    const char* device;
  } cases[] = {
      {"C:\\out\\con.p12", "CON"},
      {"C:\\out\\CON", "CON"},
      {"C:/out/Prn.pfx", "PRN"},
      {"aux", "AUX"},
      {"C:nul.p12", "NUL"},
      {"\\\\server\\share\\nUl.tar.gz", "NUL"},
      {"C:\\out\\com1.p12", "COM1"},
      {"C:\\out\\COM9", "COM9"},
      {"C:\\out\\lpt1", "LPT1"},
      {"C:\\out\\Lpt9.p12", "LPT9"},
      {"C:\\out\\com\u00b9.p12", "COM\u00b9"},
      {"C:\\out\\lpt\u00b3", "LPT\u00b3"},
      // Trailing dots and blanks, blanks before the extension, a stream.
      {"C:\\out\\con.", "CON"},
      {"C:\\out\\nul. . ", "NUL"},
      {"C:\\out\\con.p12. .", "CON"},
      {"C:\\out\\aux .p12", "AUX"},
      {"C:\\out\\prn:stream", "PRN"},
      // Ordinary names.
      {"C:\\out\\console.p12", ""},
      {"C:\\out\\com0.p12", ""},
      {"C:\\out\\com10.p12", ""},
      {"C:\\out\\lpt.p12", ""},
      {"C:\\out\\com\u2074.p12", ""},
      {"C:\\out\\x.con", ""},
      {"C:\\out\\ con.p12", ""},
      {"C:\\con\\out.p12", ""},
      {"C:\\out\\..", ""},
      {"C:\\out\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reservedDeviceName(c.path), c.device);
  }
}

TEST(SystemErrorText, IsTheSystemsMessage) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE(code);
    ASSERT_FALSE(messageOf(code).empty());
    EXPECT_EQ(systemErrorText(static_cast<int>(code)), messageOf(code));
  }
  // A code without a message.
  ASSERT_TRUE(messageOf(0x2000FFFF).empty());
  EXPECT_EQ(systemErrorText(0x2000FFFF), "winapi error #536936447");
}

// Paths travel as UTF-8 and reach the system as UTF-16: a name outside
// the ANSI code page is written, listed and read under that very name.
TEST(Utf16Paths, NonAsciiNamesRoundTrip) {
  const Folder folder;
  ASSERT_TRUE(CreateDirectoryW((folder.wide + L"\\Schl\u00fcssel-\u65e5\u672c").c_str(), nullptr));
  const std::string inside = folder / "Schl\u00fcssel-\u65e5\u672c";
  const std::string output = inside + "\\Zertifikat-\u00e4\u00f6\u00fc-\u20ac.p12";

  replaceFile(output, asBytes("exported"));
  EXPECT_EQ(entriesOf(folder.wide + L"\\Schl\u00fcssel-\u65e5\u672c"),
            std::set<std::wstring>{L"Zertifikat-\u00e4\u00f6\u00fc-\u20ac.p12"});
  EXPECT_EQ(contentOf(output), "exported");

  const std::string missing = inside + "\\fehlt-\u00df.pem";
  expectFailure([&] { readWholeFile(missing); },
                "open " + missing + ": " + messageOf(ERROR_FILE_NOT_FOUND));
}

// Paths longer than MAX_PATH, typed without the prefix, in both
// directions; the texts name the path as typed.
TEST(Utf16Paths, LongPathsRoundTrip) {
  const Folder folder;
  std::string deep = folder.path;
  for (int level = 0; deep.size() < 320; ++level) {
    deep += "\\" + std::string(60, static_cast<char>('a' + level));
    ASSERT_TRUE(CreateDirectoryW(longPathForm(deep).c_str(), nullptr)) << GetLastError();
  }
  const std::string output = deep + "\\out.p12";
  replaceFile(output, asBytes("exported"));
  EXPECT_EQ(contentOf(output), "exported");
  replaceFile(output, asBytes("again"));
  EXPECT_EQ(contentOf(output), "again");
  const std::string missing = deep + "\\missing\\out.p12";
  expectFailure([&] { replaceFile(missing, asBytes("x")); },
                "open " + missing + ": " + messageOf(ERROR_PATH_NOT_FOUND));
}

// Windows would open the device, and with the "\\?\" prefix create a file
// that most programs cannot open or delete: refused before anything is
// written.
TEST(ReplaceOutput, ReservedDeviceNamesAreRefusedBeforeAnythingIsWritten) {
  const Folder folder;
  const struct {
    const char* name;
    const char* device;
  } cases[] = {{"con.p12", "CON"},
               {"NUL", "NUL"},
               {"Com1.pfx", "COM1"},
               {"lpt9.p12. .", "LPT9"},
               {"aux .p12", "AUX"}};
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    expectFailure([&] { replaceFile(path, asBytes("x")); },
                  "open " + path + ": " + c.device + " is a reserved device name on Windows");
  }
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{});
}

// The form of a final path that a person knows: without the "\\?\"
// prefix where the path fits in MAX_PATH (259 characters and the null).
TEST(PlainPathForm, DropsTheLongPrefixWhereThePathFits) {
  const std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 4, L'a');
  const std::wstring tooLong = fits + L"a";
  const struct {
    std::wstring path;
    std::wstring plain;
  } cases[] = {
      {L"\\\\?\\C:\\PKI\\site.pfx", L"C:\\PKI\\site.pfx"},
      {L"\\\\?\\UNC\\server\\share\\site.pfx", L"\\\\server\\share\\site.pfx"},
      {L"\\\\?\\" + fits, fits},
      {L"\\\\?\\" + tooLong, L"\\\\?\\" + tooLong},
      {L"\\\\?\\UNC\\s\\" + fits, L"\\\\?\\UNC\\s\\" + fits},
      // A volume without a drive letter has no other form.
      {L"\\\\?\\Volume{0b1f}\\site.pfx", L"\\\\?\\Volume{0b1f}\\site.pfx"},
      {L"C:\\PKI\\site.pfx", L"C:\\PKI\\site.pfx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.path));
    EXPECT_EQ(utf8(plainPathForm(c.path)), utf8(c.plain));
  }
}

// The export names the file it wrote in full: a bare name in the current
// folder. Before, the window said "saved at site.p12".
TEST(ReplaceOutput, NamesTheFileWrittenInFull) {
  const Folder folder;
  const std::wstring saved = currentFolder();
  ASSERT_TRUE(SetCurrentDirectoryW(folder.wide.c_str()));
  std::string written;
  const std::string result =
      testing_support::failureOf([&] { written = replaceFile("site.p12", asBytes("new")); });
  SetCurrentDirectoryW(saved.c_str());
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(written, folder / "site.p12");
  EXPECT_EQ(contentOf(folder / "site.p12"), "new");
}

// A path that is not well-formed UTF-8 cannot become a Windows name
// without turning into another one: it is refused, read or written.
// Before, each bad byte became U+FFFD and a file of that name was made.
TEST(ReplaceOutput, PathsThatAreNotUtf8AreRefused) {
  const Folder folder;
  for (const std::string name : {"caf\xE9.p12", "\xED\xA0\x80.p12"}) {
    const std::string path = folder / name;
    SCOPED_TRACE(name);
    const std::string refused = "open " + path + ": the path is not valid UTF-8";
    expectFailure([&] { replaceFile(path, asBytes("new")); }, refused);
    expectFailure([&] { readWholeFile(path); }, refused);
  }
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{});
}

TEST(ReplaceOutput, ReplacesTheEarlierFileAndLeavesNothingElse) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  replaceFile(path, asBytes("a much longer earlier content"));
  replaceFile(path, asBytes("new"));
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{L"out.p12"});
}

TEST(ReplaceOutput, FolderFailures) {
  const Folder folder;
  ASSERT_TRUE(CreateDirectoryW((folder.wide + L"\\sub").c_str(), nullptr));
  const std::string sub = folder / "sub";
  const std::string noFolder = folder / "missing\\out.p12";
  expectFailure([&] { replaceFile(sub, asBytes("x")); }, "open " + sub + ": is a directory");
  expectFailure([&] { replaceFile(noFolder, asBytes("x")); },
                "open " + noFolder + ": " + messageOf(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{L"sub"});
}

TEST(ReplaceOutput, ReadOnlyTargetIsRefusedAndKept) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  replaceFile(path, asBytes("earlier"));
  const std::wstring widePath = folder.wide + L"\\out.p12";
  ASSERT_TRUE(SetFileAttributesW(widePath.c_str(), FILE_ATTRIBUTE_READONLY));

  expectFailure([&] { replaceFile(path, asBytes("new")); },
                "open " + path + ": " + messageOf(ERROR_ACCESS_DENIED));
  EXPECT_EQ(contentOf(path), "earlier");
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{L"out.p12"});
  SetFileAttributesW(widePath.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An output that leads to a file the export has read (by another spelling
// of its path, or a hard link to it) is refused: identities come from
// the volume serial number and the file index of the open handles.
TEST(ReplaceOutput, InputFileIsRefusedAndKept) {
  const Folder folder;
  const std::string key = folder / "key.pem";
  replaceFile(key, asBytes("key"));
  ASSERT_TRUE(CreateHardLinkW((folder.wide + L"\\hard-link.pem").c_str(),
                              (folder.wide + L"\\key.pem").c_str(), nullptr));
  std::vector<FileIdentity> inputs;
  readWholeFile(key, &inputs);
  readWholeFile("NUL", &inputs);
  ASSERT_EQ(inputs.size(), 1u);
  for (const std::string& path : {key, folder / ".\\key.pem", folder / "hard-link.pem"}) {
    expectFailure([&] { replaceFile(path, asBytes("new"), inputs); },
                  "open " + path + ": is also an input file");
  }
  EXPECT_EQ(contentOf(key), "key");
  replaceFile(folder / "out.p12", asBytes("new"), inputs);
  EXPECT_EQ(contentOf(folder / "out.p12"), "new");
}

// Runs hold_open (built beside this test) on path until the object is
// dropped, or for the given time.
class HoldOpen {
 public:
  explicit HoldOpen(const std::string& path, int milliseconds = -1) {
    std::array<wchar_t, MAX_PATH> self{};
    GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    std::wstring helper = self.data();
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"hold_open.exe";

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    if (!CreatePipe(&childIn, &toChild_, &inherit, 0) ||
        !CreatePipe(&fromChild_, &childOut, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe failed";
      return;
    }
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + helper + L"\" \"";
    for (char c : path) {
      commandLine += static_cast<wchar_t>(c);  // ASCII paths only
    }
    commandLine += L"\"";
    if (milliseconds >= 0) {
      commandLine += L" " + std::to_wstring(milliseconds);
    }
    started_ = CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &process_) != 0;
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!started_) {
      ADD_FAILURE() << "cannot start hold_open.exe (error " << GetLastError() << ")";
      return;
    }
    std::array<char, 16> line{};
    DWORD got = 0;
    ReadFile(fromChild_, line.data(), static_cast<DWORD>(line.size() - 1), &got, nullptr);
    ready_ = std::string(line.data(), got).rfind("ready", 0) == 0;
  }
  ~HoldOpen() {
    CloseHandle(toChild_);  // end of its input: it closes the file and ends
    if (started_) {
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(fromChild_);
  }
  HoldOpen(const HoldOpen&) = delete;
  HoldOpen& operator=(const HoldOpen&) = delete;
  bool ready() const { return ready_; }
  // Whether the helper is still running (and so holding the file).
  bool running() const {
    return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool ready_ = false;
};

// A virus scanner or sync client has the earlier file open for half a
// second: the replace waits for it and then succeeds.
TEST(ReplaceOutput, TargetHeldForAMomentIsReplacedOnceFree) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  replaceFile(path, asBytes("earlier"));
  const HoldOpen holder(path, 500);
  ASSERT_TRUE(holder.ready());
  ASSERT_TRUE(holder.running());
  const auto start = std::chrono::steady_clock::now();
  replaceFile(path, asBytes("new"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(holder.running());
  std::cout << "[          ] replaced "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
            << " ms after another program began to hold it for 500 ms\n";
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{L"out.p12"});
}

// Another program has the earlier file open without sharing deletion (as
// viewers and editors do) for longer than the replace waits: the new file
// cannot take its place, the refusal carries the system's text, the
// holder's file stays as it was and the temporary file is gone.
TEST(ReplaceOutput, TargetHeldOpenByAnotherProcessIsRefusedAndKept) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  replaceFile(path, asBytes("earlier"));
  {
    const HoldOpen holder(path);
    ASSERT_TRUE(holder.ready());
    const auto start = std::chrono::steady_clock::now();
    expectFailure([&] { replaceFile(path, asBytes("new")); },
                  "open " + path + ": " + messageOf(ERROR_ACCESS_DENIED));
    std::cout << "[          ] refused after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
  }
  EXPECT_EQ(contentOf(path), "earlier");
  EXPECT_EQ(entriesOf(folder.wide), std::set<std::wstring>{L"out.p12"});
}

TEST(SecureRandom, FillsEveryByte) {
  std::array<uint8_t, 64> a{};
  std::array<uint8_t, 64> b{};
  secureRandom(a);
  secureRandom(b);
  EXPECT_NE(a, b);
  // No zero run of 16 at the end: the tail was filled too.
  EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](uint8_t x) { return x == 0; }));
}

// A failing generator, put in the slot of this program's import table
// through which the library calls BCryptGenRandom.
NTSTATUS WINAPI failingGenRandom(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
  return static_cast<NTSTATUS>(0xC000000D);  // STATUS_INVALID_PARAMETER
}

// The failure names the call and gives the system's text for the Windows
// error code that its status maps to.
TEST(SecureRandomFailure, NamesTheCallAndTheSystemText) {
  const auto real = importedBCryptGenRandom;
  DWORD protection = 0;
  VirtualProtect(&importedBCryptGenRandom, sizeof real, PAGE_READWRITE, &protection);
  importedBCryptGenRandom = &failingGenRandom;
  std::array<uint8_t, 8> salt{};
  const std::string result = testing_support::failureOf([&] { secureRandom(salt); });
  importedBCryptGenRandom = real;
  VirtualProtect(&importedBCryptGenRandom, sizeof real, protection, &protection);
  EXPECT_EQ(result, "BCryptGenRandom: " + messageOf(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace convert::platform
