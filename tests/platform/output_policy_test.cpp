// The output policy of platform_common.cpp over a host of this test's own
// (tests/CMakeLists.txt builds the policy with these calls in place of a
// host file): one folder in memory, whose calls fail one at a time, and
// where a file whose flush or close failed has lost its content. Whichever
// call fails, the output holds the earlier file or the complete new one,
// no other name is left in the folder (a temporary name, a file a dangling
// link created) and no handle stays open: what the policy itself
// promises, for both hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "convert.h"
#include "platform/platform.h"
#include "platform/platform_host.h"
#include "test_support.h"

namespace convert::platform {
namespace {

// The fake host's error codes.
constexpr int kFault = 90;
constexpr int kNotFound = 91;
constexpr int kTaken = 92;
constexpr int kDenied = 93;
constexpr int kUnsupported = 94;

const std::string kOutput = "out.p12";

// The folder, its files and the handles open on them.
struct Folder {
  bool unnamedFiles = true;   // the host has unnamed files
  bool takesNewFiles = true;  // else every new file is refused (kDenied)
  bool danglingLink = false;  // resolving the output creates it, empty
  bool allocates = true;      // else room is taken by writing zeros
  bool movesAway = false;     // the folder is moved once the file is written
  bool namesAreText = false;  // names are text, as UTF-16 on Windows
  std::map<std::string, int> names = {};
  std::map<int, std::string> contents = {};
  struct Open {
    int file;
    size_t at = 0;
  };
  std::map<intptr_t, Open> handles = {};
  intptr_t nextHandle = 1;
  int calls = 0;
  int failAt = 0;            // the call that fails with kFault (1: the first); 0: none
  std::string failed = "";   // the name of the call that failed
  bool dataWritten = false;  // a byte of the new content reached a file

  int newFile(const std::string& content) {
    const int file = static_cast<int>(contents.size()) + 1;
    contents[file] = content;
    return file;
  }
  intptr_t open(int file) {
    handles[nextHandle] = {file};
    return nextHandle++;
  }
  // Counts a call of the host; true for the one that fails.
  bool fails(const char* call) {
    if (++calls != failAt) {
      return false;
    }
    failed = call;
    return true;
  }
  int fileOf(const host::File& file) const { return handles.at(file.handle()).file; }
  // The names and what each file holds.
  std::map<std::string, std::string> listing() const {
    std::map<std::string, std::string> listing;
    for (const auto& [name, file] : names) {
      listing[name] = contents.at(file);
    }
    return listing;
  }
};

Folder folder;

FileIdentity identityOf(int file) { return {0, static_cast<uint64_t>(file)}; }

}  // namespace

std::string systemErrorText(int code) { return "error " + std::to_string(code); }

void secureRandom(std::span<uint8_t> out) {
  static uint8_t next = 0;
  for (uint8_t& b : out) {
    b = next++;
  }
}

namespace host {

struct Target {};
void TargetDeleter::operator()(Target* target) const { delete target; }

Output resolveOutput(const std::string&) {
  Output out;
  out.target.reset(new Target);
  if (folder.danglingLink) {
    folder.names[kOutput] = folder.newFile("");
    out.created = true;
  }
  if (const auto found = folder.names.find(kOutput); found != folder.names.end()) {
    out.kind = Kind::namedFile;
    out.identity = identityOf(found->second);
  }
  return out;
}

// A file whose flush or close failed holds what the disk kept of it.
int lost(int file) {
  folder.contents[file] = "lost";
  return kFault;
}

int closeHandle(intptr_t handle) {
  const int file = folder.handles.at(handle).file;
  folder.handles.erase(handle);
  return folder.fails("closeHandle") ? lost(file) : 0;
}

int factsOf(const File& file, FileFacts& facts) {
  if (folder.fails("factsOf")) {
    return kFault;
  }
  facts = {identityOf(folder.fileOf(file)), true, folder.contents[folder.fileOf(file)].size()};
  return 0;
}

int openForReading(const std::string&, File&) { return kUnsupported; }
int readSome(const File&, std::span<uint8_t>, size_t&) { return kUnsupported; }

int openInPlace(const Output&, const std::string&, File& file) {
  if (folder.fails("openInPlace")) {
    return kFault;
  }
  file = File(folder.open(folder.names.at(kOutput)));
  return 0;
}

int allocate(const File&, uint64_t) {
  if (folder.fails("allocate")) {
    return kFault;
  }
  return folder.allocates ? 0 : kUnsupported;
}

int resize(const File& file, uint64_t size) {
  if (folder.fails("resize")) {
    return kFault;
  }
  folder.contents[folder.fileOf(file)].resize(size);
  return 0;
}

int seek(const File& file, uint64_t offset) {
  if (folder.fails("seek")) {
    return kFault;
  }
  folder.handles.at(file.handle()).at = offset;
  return 0;
}

int writeSome(const File& file, ByteView data, size_t& written) {
  if (folder.fails("writeSome")) {
    return kFault;
  }
  Folder::Open& open = folder.handles.at(file.handle());
  if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) {
    folder.dataWritten = true;
  }
  folder.contents[open.file].replace(open.at, data.size(),
                                     reinterpret_cast<const char*>(data.data()), data.size());
  open.at += data.size();
  written = data.size();
  return 0;
}

int flush(const File& file) { return folder.fails("flush") ? lost(folder.fileOf(file)) : 0; }

int createUnnamed(const Output&, File& file) {
  if (folder.fails("createUnnamed")) {
    return kFault;
  }
  if (!folder.takesNewFiles || !folder.unnamedFiles) {
    return folder.takesNewFiles ? kUnsupported : kDenied;
  }
  file = File(folder.open(folder.newFile("")));
  return 0;
}

int createNamed(const Output&, const std::string& name, File& file) {
  if (folder.fails("createNamed")) {
    return kFault;
  }
  if (!folder.takesNewFiles || folder.names.contains(name)) {
    return folder.takesNewFiles ? kTaken : kDenied;
  }
  const int created = folder.newFile("");
  folder.names[name] = created;
  file = File(folder.open(created));
  return 0;
}

int linkUnnamed(const Output&, const File& file, const std::string& name) {
  const std::string& to = name.empty() ? kOutput : name;
  if (folder.fails("linkUnnamed")) {
    return kFault;
  }
  if (folder.names.contains(to)) {
    return kTaken;
  }
  folder.names[to] = folder.fileOf(file);
  return 0;
}

int replace(const Output&, const std::string& name) {
  if (folder.fails("replace")) {
    return kFault;
  }
  folder.names[kOutput] = folder.names.at(name);
  folder.names.erase(name);
  return 0;
}

int nameNew(const Output& out, const std::string& name) {
  return folder.names.contains(kOutput) ? kTaken : replace(out, name);
}

void syncFolder(const Output&) {}

void removeTemporary(const Output&, const std::string& name) { folder.names.erase(name); }

int identityThere(const Output&, std::optional<FileIdentity>& identity) {
  if (folder.fails("identityThere")) {
    return kFault;
  }
  const auto found = folder.names.find(kOutput);
  if (found == folder.names.end()) {
    return kNotFound;
  }
  identity = identityOf(found->second);
  return 0;
}

// Once the folder has moved away, nothing is at the output's path.
int identityAt(const std::string&, std::optional<FileIdentity>& identity) {
  if (folder.fails("identityAt")) {
    return kFault;
  }
  const auto found = folder.names.find(kOutput);
  if (folder.movesAway || found == folder.names.end()) {
    return kNotFound;
  }
  identity = identityOf(found->second);
  return 0;
}

// The folder's handle follows it where it moved.
int finalPathOf(const Output&, std::string& path) {
  if (folder.fails("finalPathOf")) {
    return kFault;
  }
  path = (folder.movesAway ? "/moved/" : "/folder/") + kOutput;
  return 0;
}

struct HeldSignals {};
void HeldSignalsDeleter::operator()(HeldSignals* held) const { delete held; }
std::unique_ptr<HeldSignals, HeldSignalsDeleter> holdWriteSignals() { return nullptr; }

void removeOutput(const Output&, const std::optional<FileIdentity>& identity) {
  const auto found = folder.names.find(kOutput);
  if (identity && found != folder.names.end() && identityOf(found->second) == *identity) {
    folder.names.erase(found);
  }
}

bool namesAreText() { return folder.namesAreText; }

bool isNotFound(int code) { return code == kNotFound; }
bool isNameTaken(int code) { return code == kTaken; }
bool isDenied(int code) { return code == kDenied; }
bool isUnsupported(int code) { return code == kUnsupported; }
bool isADirectory(int) { return false; }

}  // namespace host

namespace {

const std::string kNew = "the new content, longer than the earlier one";

// Each call of the host in turn fails, on the way of a new file, a
// replace, a file that a dangling link created and a write in place (with
// room taken by the host, or by zeros written past the end). A failure
// after the file was written (the check of where it is) changes nothing:
// the export succeeds, and names the file by the path as given where the
// host cannot name it.
TEST(OutputPolicy, AFailedHostCallLeavesTheEarlierFileAndNothingElse) {
  using Listing = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Folder folder;
    bool earlier;
  } cases[] = {
      {"a new file", {}, false},
      {"a new file, named", {.unnamedFiles = false}, false},
      {"over an earlier file", {}, true},
      {"over an earlier file, named", {.unnamedFiles = false}, true},
      {"through a dangling link", {.danglingLink = true}, false},
      {"in place", {.takesNewFiles = false}, true},
      {"in place, zeros first", {.takesNewFiles = false, .allocates = false}, true},
  };
  for (const auto& c : cases) {
    for (int failAt = 0;; ++failAt) {
      folder = c.folder;
      if (c.earlier) {
        folder.names[kOutput] = folder.newFile("earlier content");
      }
      folder.failAt = failAt;
      std::string written;
      const std::string result =
          testing_support::failureOf([&] { written = replaceFile(kOutput, asBytes(kNew)); });
      if (failAt > folder.calls) {
        break;
      }
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(failAt) + " (" + folder.failed +
                   ") fails");
      EXPECT_TRUE(folder.handles.empty());
      if (result == "ok") {
        EXPECT_EQ(folder.listing(), (Listing{{kOutput, kNew}}));
        EXPECT_EQ(written, folder.failed == "finalPathOf" ? kOutput : "/folder/" + kOutput);
        continue;
      }
      EXPECT_NE(failAt, 0);
      EXPECT_TRUE(result.ends_with(": error 90")) << result;
      if (c.folder.takesNewFiles || !folder.dataWritten) {
        EXPECT_EQ(folder.listing(),
                  (c.earlier ? Listing{{kOutput, "earlier content"}} : Listing{}));
      } else {
        // Written in place, a failure after the write leaves it partly written.
        EXPECT_EQ(folder.names.size(), 1u);
      }
    }
  }
}

// The folder is moved away right after the file was written in it (a
// "current" link switched to a new release): the path no longer leads to
// the file, and the failure says where it went.
TEST(OutputPolicy, AFolderMovedAwayIsReportedWithWhereTheFileWent) {
  const struct {
    const char* name;
    Folder folder;
    bool earlier;
  } cases[] = {
      {"a new file", {.movesAway = true}, false},
      {"a new file, named", {.unnamedFiles = false, .movesAway = true}, false},
      {"over an earlier file", {.movesAway = true}, true},
      {"in place", {.takesNewFiles = false, .movesAway = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder = c.folder;
    if (c.earlier) {
      folder.names[kOutput] = folder.newFile("earlier content");
    }
    testing_support::expectFailure(
        [] { replaceFile(kOutput, asBytes(kNew)); },
        "open out.p12: the folder was moved during the export; the new file is at /moved/out.p12");
    EXPECT_EQ(folder.listing(), (std::map<std::string, std::string>{{kOutput, kNew}}));
  }
}

// Where the host's names are text (UTF-16 on Windows), a path that is not
// well-formed UTF-8 would become another name: it is refused before the
// host sees it, read or written, by the rules of decodeUtf8 (a stray
// continuation byte, an overlong form, an encoded surrogate). A host of
// byte names takes it as it is. Before, Windows made U+FFFD of each bad
// byte and wrote to that name.
TEST(OutputPolicy, PathsThatAreNotUtf8AreRefusedWhereNamesAreText) {
  for (const std::string path : {"caf\xE9.p12", "\xC0\xAF.p12", "\xED\xA0\x80.p12"}) {
    SCOPED_TRACE(path);
    folder = {.namesAreText = true};
    const std::string refused = "open " + path + ": the path is not valid UTF-8";
    testing_support::expectFailure([&] { replaceFile(path, asBytes(kNew)); }, refused);
    testing_support::expectFailure([&] { readWholeFile(path); }, refused);
    EXPECT_EQ(folder.calls, 0);
    folder = {};
    EXPECT_EQ(testing_support::failureOf([&] { replaceFile(path, asBytes(kNew)); }), "ok");
  }
  folder = {.namesAreText = true};
  EXPECT_EQ(
      testing_support::failureOf([] { replaceFile("r\u00E9sultat \u20AC.p12", asBytes(kNew)); }),
      "ok");
}

}  // namespace
}  // namespace convert::platform
