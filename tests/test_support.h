// Helpers shared by the unit tests: exact failure texts, hex, fixture
// files and scratch folders, shell commands, and (POSIX) child processes
// and resource limits.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>

#include "bytes.h"

namespace testing_support {

using convert::Bytes;
using convert::ByteView;

// Runs action and requires it to throw ConversionError whose text is
// exactly text. Returning normally, throwing anything else or another text
// fails the running test at the caller's line.
void expectFailure(const std::function<void()>& action, std::string_view text,
                   std::source_location where = std::source_location::current());

// For tables that mix successes and failures: expected "ok" requires action
// to return normally, any other expected is the failure text as above.
void expectOutcome(const std::function<void()>& action, std::string_view expected,
                   std::source_location where = std::source_location::current());

// The text of the ConversionError that action throws, or "ok" when it
// returns: for a child process or another thread, which report a text
// instead of asserting.
std::string failureOf(const std::function<void()>& action);

// "30 03 02 01 05" or "3003020105": blanks are ignored.
Bytes fromHex(std::string_view hex);
std::string toHex(ByteView bytes);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, ByteView bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// A path below tests/testdata.
std::filesystem::path testdata(const std::string& relative);

// Runs a shell command; returns its exit status and, if output is given,
// what it printed on stdout and stderr together.
int run(const std::string& command, std::string* output = nullptr);

// The names in folder.
std::set<std::string> entriesOf(const std::filesystem::path& folder);

#ifndef _WIN32
// What a body run in a child process returned, and what the child cost.
struct ChildOutcome {
  std::string text;  // the body's result, or "exception: <what>"
  int status = 0;    // as waitpid reports it
  long peakKiB = 0;  // the child's peak resident memory (ru_maxrss)
};

// Runs body in a forked child and waits for it; the child ends with _exit
// right after body. With addressSpace set, the child's address space may
// grow by at most that many bytes (RLIMIT_AS), so that a fault under test
// fails the allocation instead of exhausting the machine's memory.
ChildOutcome runInChild(const std::function<std::string()>& body, size_t addressSpace = 0);
#endif

// A fresh folder removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

#ifndef _WIN32
// Lowers the soft limit of a resource (setrlimit) until dropped; a limit
// already lower stays. The signal dispositions are left alone: a write past
// RLIMIT_FSIZE that raised SIGXFSZ would end the test.
class ResourceLimit {
 public:
  ResourceLimit(int resource, rlim_t soft);
  ~ResourceLimit();
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;

 private:
  int resource_;
  struct rlimit saved_ {};
};
#endif

}  // namespace testing_support
