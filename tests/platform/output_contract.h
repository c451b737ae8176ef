// What platform.h promises for the output path, as one table of faults
// that each host's fault test runs through its own replaced calls
// (output_faults_test.cpp defines the C library's calls, and
// output_faults_win_test.cpp replaces entries of its import table).
// Whatever happens, the target holds the earlier file or the complete new
// one (or the file another program put there), and nothing else is left
// in its folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "convert.h"
#include "platform/platform.h"
#include "test_support.h"

namespace convert::platform::contract {

// A fault, in the terms of the contract; each host maps it to its calls.
enum class Fault {
  none,
  writeFails,     // writing the new content fails (a full disk)
  flushFails,     // flushing it to the disk fails
  closeFails,     // closing it fails
  moveFails,      // the step that puts it in the target's place fails
  noNewFile,      // the folder takes no new file: written in place
  noRoomInPlace,  // written in place, and the disk is full
  fileAppears,    // a file appears at a new target after every check
  targetSwapped,  // another file is moved over the target meanwhile
};

struct Case {
  const char* name;
  bool earlier;  // an earlier file is at the target
  Fault fault;
  const char* operation;  // of the failure: "" when done, "changed" for the moved-or-replaced text
  const char* after;      // what the target holds: "earlier", "new" or "other"
};

inline constexpr Case kCases[] = {
    {"a new file", false, Fault::none, "", "new"},
    {"over an earlier file", true, Fault::none, "", "new"},
    {"write fails", true, Fault::writeFails, "write", "earlier"},
    {"write fails, new file", false, Fault::writeFails, "write", ""},
    {"flush fails", true, Fault::flushFails, "write", "earlier"},
    {"close fails", true, Fault::closeFails, "close", "earlier"},
    {"move fails", true, Fault::moveFails, "open", "earlier"},
    {"folder takes no new file", true, Fault::noNewFile, "", "new"},
    {"no room in place", true, Fault::noRoomInPlace, "write", "earlier"},
    {"a file appears at a new target", false, Fault::fileAppears, "changed", "other"},
    {"the target is swapped", true, Fault::targetSwapped, "changed", "other"},
};

// What a host supplies: run calls replaceFile with fault armed through the
// host's replaced calls, and runs change at the host's point for it (right
// before the new file takes the target's place), returning failureOf's
// text; errorText is the host's system text for the fault's error.
struct Host {
  std::function<std::string(Fault fault, const std::function<void()>& change,
                            const std::function<void()>& replace)>
      run;
  std::function<std::string(Fault fault)> errorText;
};

inline void expectKept(const Host& host) {
  using testing_support::readFile;
  using testing_support::writeFile;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const testing_support::TempDir dir;
    const std::filesystem::path target = dir / "out.p12";
    const std::string path = target.string();
    if (c.earlier) {
      writeFile(target, std::string_view("earlier"));
    }
    const std::function<void()> change = [&] {
      if (c.fault == Fault::fileAppears) {
        writeFile(target, std::string_view("other"));
      } else {
        writeFile(dir / "other", std::string_view("other"));
        std::filesystem::rename(dir / "other", target);
      }
    };
    const Bytes data(100000, 0x6E);
    const std::string result = host.run(c.fault, change, [&] { replaceFile(path, data); });
    const std::string operation = c.operation;
    EXPECT_EQ(result, operation.empty() ? "ok"
                      : operation == "changed"
                          ? "open " + path + ": the file was moved or replaced during the export"
                          : operation + " " + path + ": " + host.errorText(c.fault));
    const std::string after = c.after;
    if (after.empty()) {
      EXPECT_EQ(testing_support::entriesOf(dir.path()), std::set<std::string>{});
      continue;
    }
    const Bytes held = readFile(target);
    EXPECT_EQ(held, after == "new" ? data : Bytes(after.begin(), after.end()));
    EXPECT_EQ(testing_support::entriesOf(dir.path()), std::set<std::string>{"out.p12"});
  }
}

}  // namespace convert::platform::contract
