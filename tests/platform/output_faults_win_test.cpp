// The Windows output path where Windows answers otherwise than Wine, or
// fails: symbolic links and junctions, MAX_PATH, a file held for a moment
// by another program, a full disk, a read-only medium, a folder that takes
// no new file. Whatever happens, the target is the earlier file or the new
// one, and nothing else is left in its folder.
//
// This program replaces entries of its own import table, the slots through
// which every call of the process to a Windows DLL goes, the library's
// included (MinGW names the slot of F __imp_F). Each replacement passes
// the call on to Windows unless a fault is armed: then the call fails with
// the fault's error, or answers as Windows would where Wine does not
// (following a link, refusing a long path without the "\\?\" prefix).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "import_slot_win.h"
#include "platform/output_contract.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "test_support.h"

extern "C" {
extern decltype(&CreateFileW) importedCreateFileW __asm__("__imp_CreateFileW");
extern decltype(&WriteFile) importedWriteFile __asm__("__imp_WriteFile");
extern decltype(&FlushFileBuffers) importedFlushFileBuffers __asm__("__imp_FlushFileBuffers");
extern decltype(&SetFilePointerEx) importedSetFilePointerEx __asm__("__imp_SetFilePointerEx");
extern decltype(&CloseHandle) importedCloseHandle __asm__("__imp_CloseHandle");
extern decltype(&MoveFileExW) importedMoveFileExW __asm__("__imp_MoveFileExW");
extern decltype(&DeleteFileW) importedDeleteFileW __asm__("__imp_DeleteFileW");
extern decltype(&GetFileAttributesW) importedGetFileAttributesW __asm__("__imp_GetFileAttributesW");
extern decltype(&GetFinalPathNameByHandleW) importedGetFinalPathNameByHandleW __asm__(
    "__imp_GetFinalPathNameByHandleW");
extern decltype(&Sleep) importedSleep __asm__("__imp_Sleep");
extern decltype(&GetTickCount64) importedGetTickCount64 __asm__("__imp_GetTickCount64");
}

namespace {

// A symbolic link or junction, as Windows follows it: the path from (no
// prefix) leads to to. Its stand-in at from is a plain file or folder.
struct Link {
  std::wstring from;
  std::wstring to;
};

// What to do to the calls, each error 0 for none.
struct Faults {
  DWORD createTemporary = 0;  // CreateFileW of a new ".pfxpack-" file
  DWORD openInPlace = 0;      // CreateFileW that opens an existing file for writing
  DWORD write = 0;            // WriteFile
  DWORD flush = 0;            // FlushFileBuffers
  DWORD seek = 0;             // SetFilePointerEx
  DWORD close = 0;            // CloseHandle of a file open for writing (it is closed still)
  DWORD move = 0;             // MoveFileExW, moveFailures times (-1: every time)
  int moveFailures = -1;
  DWORD finalPath = 0;  // GetFinalPathNameByHandleW
  // Windows without long paths: a path of MAX_PATH or more characters
  // without the "\\?\" prefix is not found.
  bool shortPathsOnly = false;
  std::vector<Link> links = {};
  std::function<void()> atFlush = nullptr;  // before the first FlushFileBuffers
};

Faults faults;
bool armed = false;
std::set<HANDLE> writeHandles;
// Sleep does not sleep while armed: it moves this clock on, which
// GetTickCount64 reads, and notes each pause.
ULONGLONG fakeClock = 0;
std::vector<DWORD> pauses;

// Faults apply while one of these lives.
class Armed {
 public:
  explicit Armed(Faults f) {
    faults = std::move(f);
    writeHandles.clear();
    pauses.clear();
    fakeClock = 1000000;
    armed = true;
  }
  ~Armed() { armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

const std::wstring kPrefix = L"\\\\?\\";

// The path Windows reaches: links in its folders are followed, the last
// component's only when followLast is set (CreateFileW without
// FILE_FLAG_OPEN_REPARSE_POINT).
std::wstring follow(std::wstring path, bool followLast) {
  const bool prefixed = path.starts_with(kPrefix);
  if (prefixed) {
    path.erase(0, kPrefix.size());
  }
  for (int hops = 0; hops < 8; ++hops) {
    bool followed = false;
    for (const Link& link : faults.links) {
      if ((followLast && path == link.from) || path.starts_with(link.from + L"\\")) {
        path = link.to + path.substr(link.from.size());
        followed = true;
      }
    }
    if (!followed) {
      break;
    }
  }
  return prefixed ? kPrefix + path : path;
}

bool tooLong(const wchar_t* path) {
  return faults.shortPathsOnly && std::wstring_view(path).size() >= MAX_PATH &&
         !std::wstring_view(path).starts_with(kPrefix);
}

decltype(&CreateFileW) realCreateFileW;
decltype(&WriteFile) realWriteFile;
decltype(&FlushFileBuffers) realFlushFileBuffers;
decltype(&SetFilePointerEx) realSetFilePointerEx;
decltype(&CloseHandle) realCloseHandle;
decltype(&MoveFileExW) realMoveFileExW;
decltype(&DeleteFileW) realDeleteFileW;
decltype(&GetFileAttributesW) realGetFileAttributesW;
decltype(&GetFinalPathNameByHandleW) realGetFinalPathNameByHandleW;
decltype(&Sleep) realSleep;
decltype(&GetTickCount64) realGetTickCount64;

HANDLE WINAPI fakeCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
  if (!armed) {
    return realCreateFileW(path, access, share, security, disposition, flags, templateFile);
  }
  auto failWith = [](DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  if (tooLong(path)) {
    return failWith(ERROR_PATH_NOT_FOUND);
  }
  const std::wstring reached = follow(path, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
  if (faults.createTemporary != 0 && disposition == CREATE_NEW &&
      reached.find(L"\\.pfxpack-") != std::wstring::npos) {
    return failWith(faults.createTemporary);
  }
  if (faults.openInPlace != 0 && disposition == OPEN_EXISTING && (access & GENERIC_WRITE) != 0) {
    return failWith(faults.openInPlace);
  }
  const HANDLE h =
      realCreateFileW(reached.c_str(), access, share, security, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0) {
    const DWORD error = GetLastError();
    writeHandles.insert(h);
    SetLastError(error);
  }
  return h;
}

BOOL WINAPI fakeWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  if (armed && faults.write != 0) {
    SetLastError(faults.write);
    return FALSE;
  }
  return realWriteFile(file, data, size, written, overlapped);
}

BOOL WINAPI fakeFlushFileBuffers(HANDLE file) {
  if (armed && faults.atFlush) {
    const std::function<void()> change = std::exchange(faults.atFlush, nullptr);
    change();
  }
  if (armed && faults.flush != 0) {
    SetLastError(faults.flush);
    return FALSE;
  }
  return realFlushFileBuffers(file);
}

BOOL WINAPI fakeSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                 DWORD method) {
  if (armed && faults.seek != 0) {
    SetLastError(faults.seek);
    return FALSE;
  }
  return realSetFilePointerEx(file, distance, position, method);
}

BOOL WINAPI fakeCloseHandle(HANDLE h) {
  const BOOL closed = realCloseHandle(h);
  if (armed && writeHandles.erase(h) != 0 && faults.close != 0) {
    SetLastError(faults.close);
    return FALSE;
  }
  return closed;
}

BOOL WINAPI fakeMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!armed) {
    return realMoveFileExW(from, to, flags);
  }
  if (tooLong(from) || tooLong(to)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (faults.move != 0 && faults.moveFailures != 0) {
    if (faults.moveFailures > 0) {
      --faults.moveFailures;
    }
    SetLastError(faults.move);
    return FALSE;
  }
  return realMoveFileExW(follow(from, false).c_str(), follow(to, false).c_str(), flags);
}

BOOL WINAPI fakeDeleteFileW(LPCWSTR path) {
  if (!armed) {
    return realDeleteFileW(path);
  }
  if (tooLong(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return realDeleteFileW(follow(path, false).c_str());
}

DWORD WINAPI fakeGetFileAttributesW(LPCWSTR path) {
  if (!armed) {
    return realGetFileAttributesW(path);
  }
  if (tooLong(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::wstring reached = follow(path, false);
  DWORD attributes = realGetFileAttributesW(reached.c_str());
  const std::wstring plain =
      reached.starts_with(kPrefix) ? reached.substr(kPrefix.size()) : reached;
  for (const Link& link : faults.links) {
    if (plain == link.from && attributes != INVALID_FILE_ATTRIBUTES) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  return attributes;
}

DWORD WINAPI fakeGetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  if (armed && faults.finalPath != 0) {
    SetLastError(faults.finalPath);
    return 0;
  }
  return realGetFinalPathNameByHandleW(file, path, size, flags);
}

void WINAPI fakeSleep(DWORD milliseconds) {
  if (!armed) {
    realSleep(milliseconds);
    return;
  }
  pauses.push_back(milliseconds);
  fakeClock += milliseconds;
}

ULONGLONG WINAPI fakeGetTickCount64() { return armed ? fakeClock : realGetTickCount64(); }

// Installs the replacements before any test runs.
const bool installed = [] {
  testing_support::replaceImport(importedCreateFileW, &fakeCreateFileW, &realCreateFileW);
  testing_support::replaceImport(importedWriteFile, &fakeWriteFile, &realWriteFile);
  testing_support::replaceImport(importedFlushFileBuffers, &fakeFlushFileBuffers,
                                 &realFlushFileBuffers);
  testing_support::replaceImport(importedSetFilePointerEx, &fakeSetFilePointerEx,
                                 &realSetFilePointerEx);
  testing_support::replaceImport(importedCloseHandle, &fakeCloseHandle, &realCloseHandle);
  testing_support::replaceImport(importedMoveFileExW, &fakeMoveFileExW, &realMoveFileExW);
  testing_support::replaceImport(importedDeleteFileW, &fakeDeleteFileW, &realDeleteFileW);
  testing_support::replaceImport(importedGetFileAttributesW, &fakeGetFileAttributesW,
                                 &realGetFileAttributesW);
  testing_support::replaceImport(importedGetFinalPathNameByHandleW, &fakeGetFinalPathNameByHandleW,
                                 &realGetFinalPathNameByHandleW);
  testing_support::replaceImport(importedSleep, &fakeSleep, &realSleep);
  testing_support::replaceImport(importedGetTickCount64, &fakeGetTickCount64, &realGetTickCount64);
  return true;
}();

}  // namespace

namespace convert::platform {
namespace {

using testing_support::expectFailure;
using testing_support::failureOf;
using testing_support::TempDir;

using windows_text::messageOf;
using windows_text::utf8;

// A temporary folder with its path in both encodings.
struct Folder {
  TempDir dir;
  std::wstring wide = dir.path().wstring();
  std::string path = utf8(wide);
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
  std::wstring operator/(const std::wstring& name) const { return wide + L"\\" + name; }
};

// The names in folder and what each file holds ("<folder>" for a folder).
std::map<std::string, std::string> contentsOf(const std::wstring& folder) {
  std::map<std::string, std::string> contents;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return contents;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      contents[utf8(name)] = "<folder>";
    } else {
      const SecureBytes bytes = readWholeFile(utf8(folder + L"\\" + name));
      contents[utf8(name)] = std::string(bytes.begin(), bytes.end());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return contents;
}

using Contents = std::map<std::string, std::string>;

void put(const std::string& path, const std::string& content) {
  replaceFile(path, asBytes(content));
}

// Each failure of a call on the way, with an earlier file at the target:
// the failure names the step and carries the system's text, the earlier
// file stays, and the temporary file is gone.
TEST(OutputFaultsWin, FailedCallsLeaveTheEarlierFileAndNothingElse) {
  const struct {
    const char* name;
    Faults faults;
    const char* operation;
    DWORD error;
  } cases[] = {
      {"disk full while writing", {.write = ERROR_DISK_FULL}, "write", ERROR_DISK_FULL},
      {"flush to the disk", {.flush = ERROR_DISK_FULL}, "write", ERROR_DISK_FULL},
      {"close", {.close = ERROR_IO_DEVICE}, "close", ERROR_IO_DEVICE},
      {"read-only medium", {.createTemporary = ERROR_WRITE_PROTECT}, "open", ERROR_WRITE_PROTECT},
      {"no room for a new file", {.createTemporary = ERROR_DISK_FULL}, "open", ERROR_DISK_FULL},
      {"replace on another device", {.move = ERROR_NOT_SAME_DEVICE}, "open", ERROR_NOT_SAME_DEVICE},
      {"replace on a read-only medium", {.move = ERROR_WRITE_PROTECT}, "open", ERROR_WRITE_PROTECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    const std::string path = folder / "out.p12";
    put(path, "earlier");
    std::string result;
    {
      const Armed armed(c.faults);
      result = failureOf([&] { replaceFile(path, Bytes(100000, 0x5A)); });
    }
    EXPECT_EQ(result, std::string(c.operation) + " " + path + ": " + messageOf(c.error));
    EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "earlier"}}));
    EXPECT_TRUE(pauses.empty());
  }
}

// A folder that takes no new file (ACCESS_DENIED for the temporary file):
// a writable earlier file is written in place, as on POSIX hosts; without
// one, or when it cannot be written either, the export fails.
TEST(OutputFaultsWin, FolderThatTakesNoNewFile) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  const std::string denied = "open " + path + ": " + messageOf(ERROR_ACCESS_DENIED);
  {
    const Armed armed({.createTemporary = ERROR_ACCESS_DENIED});
    expectFailure([&] { replaceFile(path, asBytes("new")); }, denied);
  }
  EXPECT_EQ(contentsOf(folder.wide), Contents{});

  put(path, "a much longer earlier content");
  {
    const Armed armed({.createTemporary = ERROR_ACCESS_DENIED, .openInPlace = ERROR_ACCESS_DENIED});
    expectFailure([&] { replaceFile(path, asBytes("new")); }, denied);
  }
  EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "a much longer earlier content"}}));
  // Written in place, the file is first grown with zeros; where the file
  // pointer cannot be moved to its end, the room is not taken and the
  // file is not cut either (SetEndOfFile cuts at the pointer, still at 0).
  {
    const Armed armed({.createTemporary = ERROR_ACCESS_DENIED, .seek = ERROR_NEGATIVE_SEEK});
    expectFailure([&] { replaceFile(path, asBytes("a new content, longer than the earlier one")); },
                  "write " + path + ": " + messageOf(ERROR_NEGATIVE_SEEK));
  }
  EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "a much longer earlier content"}}));
  {
    const Armed armed({.createTemporary = ERROR_ACCESS_DENIED});
    replaceFile(path, asBytes("new"));
  }
  EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "new"}}));
}

// The contract that both hosts keep, through this host's calls. Before,
// a full disk emptied a file written in place (it was opened with
// TRUNCATE_EXISTING), and a swapped target or a file that appeared at a
// new one was replaced.
TEST(OutputContract, WindowsKeepsIt) {
  using contract::Fault;
  const auto faultsFor = [](Fault fault, const std::function<void()>& change) -> Faults {
    switch (fault) {
      case Fault::none:
        return {};
      case Fault::writeFails:
        return {.write = ERROR_DISK_FULL};
      case Fault::flushFails:
        return {.flush = ERROR_DISK_FULL};
      case Fault::closeFails:
        return {.close = ERROR_IO_DEVICE};
      case Fault::moveFails:
        return {.move = ERROR_NOT_SAME_DEVICE};
      case Fault::noNewFile:
        return {.createTemporary = ERROR_ACCESS_DENIED};
      case Fault::noRoomInPlace:
        return {.createTemporary = ERROR_ACCESS_DENIED, .write = ERROR_DISK_FULL};
      case Fault::fileAppears:
      case Fault::targetSwapped:
        return {.atFlush = change};
    }
    return {};
  };
  const auto errorOf = [](Fault fault) -> DWORD {
    switch (fault) {
      case Fault::closeFails:
        return ERROR_IO_DEVICE;
      case Fault::moveFails:
        return ERROR_NOT_SAME_DEVICE;
      default:
        return ERROR_DISK_FULL;
    }
  };
  contract::expectKept({
      [&](Fault fault, const std::function<void()>& change, const std::function<void()>& replace) {
        const Armed armed(faultsFor(fault, change));
        return failureOf(replace);
      },
      [&](Fault fault) { return messageOf(errorOf(fault)); },
  });
}

// Another program holds the target (or the new file) for a moment: the
// replace is tried again with short, growing pauses and succeeds once the
// file is free; held for longer than two seconds, the export fails with
// the system's text. Other failures are not retried.
TEST(OutputFaultsWin, ReplaceHeldUpByAnotherProgramIsRetriedForTwoSeconds) {
  for (const DWORD error : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    const Folder folder;
    const std::string path = folder / "out.p12";
    put(path, "earlier");
    {
      const Armed armed({.move = error, .moveFailures = 3});
      replaceFile(path, asBytes("new"));
    }
    EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "new"}}));
    ASSERT_EQ(pauses.size(), 3u);
    EXPECT_LE(pauses[0], 20u);
    EXPECT_TRUE(std::is_sorted(pauses.begin(), pauses.end()));

    put(path, "earlier");
    {
      const Armed armed({.move = error});
      expectFailure([&] { replaceFile(path, asBytes("new")); },
                    "open " + path + ": " + messageOf(error));
    }
    EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "earlier"}}));
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), DWORD{0}), 2000u);
    EXPECT_LE(*std::max_element(pauses.begin(), pauses.end()), 250u);
    // Growing, but for the last, which ends at the two seconds.
    EXPECT_TRUE(std::is_sorted(pauses.begin(), pauses.end() - 1));
  }
}

// Windows without long paths enabled refuses a path of MAX_PATH or more
// characters unless it has the "\\?\" prefix: inputs and outputs of 300
// characters work all the same, and the texts name the path as typed.
TEST(OutputFaultsWin, PathsLongerThanMaxPath) {
  const Folder folder;
  std::string deep = folder.path;
  for (char level = 'a'; deep.size() < 300; ++level) {
    deep += "\\" + std::string(50, level);
    ASSERT_TRUE(
        CreateDirectoryW((L"\\\\?\\" + std::wstring(deep.begin(), deep.end())).c_str(), nullptr))
        << GetLastError();
  }
  const std::string input = deep + "\\in.pem";
  const std::string output = deep + "\\out.p12";
  put(input, "input");
  put(output, "earlier");
  const Armed armed({.shortPathsOnly = true});
  const SecureBytes read = readWholeFile(input);
  EXPECT_EQ(std::string(read.begin(), read.end()), "input");
  // The file written is named in the long form, the only one that holds
  // it.
  EXPECT_EQ(replaceFile(output, asBytes("new")), "\\\\?\\" + output);
  const SecureBytes written = readWholeFile(output);
  EXPECT_EQ(std::string(written.begin(), written.end()), "new");
  // With "/" and ".." too.
  std::string forward = deep + "\\sub\\..\\out.p12";
  std::replace(forward.begin(), forward.end(), '\\', '/');
  replaceFile(forward, asBytes("forward"));
  const SecureBytes again = readWholeFile(output);
  EXPECT_EQ(std::string(again.begin(), again.end()), "forward");
  const std::string missing = deep + "\\missing\\in.pem";
  expectFailure([&] { readWholeFile(missing); },
                "open " + missing + ": " + messageOf(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(contentsOf(L"\\\\?\\" + std::wstring(deep.begin(), deep.end())),
            (Contents{{"in.pem", "input"}, {"out.p12", "forward"}}));
}

// Symbolic links and junctions at the output path, and in its folders,
// are followed by Windows to the final target, which is replaced in its
// own folder; the links stay. A dangling link creates the file it names
// (removed again when the export fails).
TEST(OutputFaultsWin, LinksAreFollowedToTheFileTheyName) {
  const Folder linkFolder;
  const Folder targetFolder;
  const std::string link = linkFolder / "link.p12";
  put(link, "the link");
  put(targetFolder / "target.p12", "earlier");
  {
    const Armed armed({.links = {{linkFolder / L"link.p12", targetFolder / L"target.p12"}}});
    // The file written is named by its final path.
    EXPECT_EQ(replaceFile(link, asBytes("new")), targetFolder / "target.p12");
  }
  EXPECT_EQ(contentsOf(linkFolder.wide), (Contents{{"link.p12", "the link"}}));
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"target.p12", "new"}}));

  // A link to a link.
  put(linkFolder / "second.p12", "the second link");
  {
    const Armed armed({.links = {{linkFolder / L"link.p12", linkFolder / L"second.p12"},
                                 {linkFolder / L"second.p12", targetFolder / L"target.p12"}}});
    replaceFile(link, asBytes("through two"));
  }
  EXPECT_EQ(contentsOf(linkFolder.wide),
            (Contents{{"link.p12", "the link"}, {"second.p12", "the second link"}}));
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"target.p12", "through two"}}));

  // A junction among the folders of the path.
  ASSERT_TRUE(CreateDirectoryW((linkFolder / L"junction").c_str(), nullptr));
  {
    const Armed armed({.links = {{linkFolder / L"junction", targetFolder.wide}}});
    replaceFile(linkFolder / "junction\\target.p12", asBytes("through the junction"));
  }
  EXPECT_EQ(contentsOf(linkFolder / L"junction"), Contents{});
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"target.p12", "through the junction"}}));

  // A link to a folder.
  {
    const Armed armed({.links = {{linkFolder / L"link.p12", targetFolder.wide}}});
    expectFailure([&] { replaceFile(link, asBytes("x")); }, "open " + link + ": is a directory");
  }
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"target.p12", "through the junction"}}));
}

TEST(OutputFaultsWin, DanglingLinksCreateTheFileTheyName) {
  const Folder linkFolder;
  const Folder targetFolder;
  const std::string link = linkFolder / "link.p12";
  put(link, "the link");
  const Link dangling{linkFolder / L"link.p12", targetFolder / L"new.p12"};
  {
    const Armed armed({.write = ERROR_DISK_FULL, .links = {dangling}});
    expectFailure([&] { replaceFile(link, asBytes("new")); },
                  "write " + link + ": " + messageOf(ERROR_DISK_FULL));
  }
  EXPECT_EQ(contentsOf(targetFolder.wide), Contents{});
  {
    const Armed armed({.links = {dangling}});
    replaceFile(link, asBytes("new"));
  }
  EXPECT_EQ(contentsOf(linkFolder.wide), (Contents{{"link.p12", "the link"}}));
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"new.p12", "new"}}));

  // Into a folder that does not exist.
  {
    const Armed armed({.links = {{linkFolder / L"link.p12", targetFolder / L"missing\\new.p12"}}});
    expectFailure([&] { replaceFile(link, asBytes("new")); },
                  "open " + link + ": " + messageOf(ERROR_PATH_NOT_FOUND));
  }
  EXPECT_EQ(contentsOf(linkFolder.wide), (Contents{{"link.p12", "the link"}}));
  EXPECT_EQ(contentsOf(targetFolder.wide), (Contents{{"new.p12", "new"}}));
}

// A folder link on the output path switched to another folder while the
// export runs (a "current" junction moved to a new release, right before
// the new file is flushed): the file is written in the folder the path
// led to, and the failure says that the path leads elsewhere now, and
// where the file is. Before, the export reported success.
TEST(OutputFaultsWin, FolderSwitchedDuringTheExportIsReported) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new file");
    const Folder folder;
    ASSERT_TRUE(CreateDirectoryW((folder / L"current").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder / L"v1").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder / L"v2").c_str(), nullptr));
    if (earlier) {
      put(folder / "v1\\out.p12", "earlier");
    }
    put(folder / "v2\\out.p12", "v2");
    const std::string path = folder / "current\\out.p12";
    {
      const Armed armed({.links = {{folder / L"current", folder / L"v1"}},
                         .atFlush = [&] { faults.links[0].to = folder / L"v2"; }});
      expectFailure([&] { replaceFile(path, asBytes("new")); },
                    "open " + path +
                        ": the folder was moved during the export; the new file is at " +
                        folder / "v1\\out.p12");
    }
    EXPECT_EQ(contentsOf(folder / L"v1"), (Contents{{"out.p12", "new"}}));
    EXPECT_EQ(contentsOf(folder / L"v2"), (Contents{{"out.p12", "v2"}}));
  }
}

// A file system that cannot name the final path of a file: the file is
// replaced at the path as given.
TEST(OutputFaultsWin, WithoutAFinalPathTheGivenPathIsReplaced) {
  const Folder folder;
  const std::string path = folder / "out.p12";
  put(path, "earlier");
  {
    const Armed armed({.finalPath = ERROR_INVALID_FUNCTION});
    EXPECT_EQ(replaceFile(path, asBytes("new")), path);
  }
  EXPECT_EQ(contentsOf(folder.wide), (Contents{{"out.p12", "new"}}));
}

}  // namespace
}  // namespace convert::platform
