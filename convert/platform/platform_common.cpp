// What both hosts share: readWholeFile and replaceFile, written once over
// the calls each host provides (platform_host.h), and the failure texts.
#include "platform/platform_common.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_host.h"
#include "utf8.h"

namespace convert::platform {

namespace {

using host::File;
using host::Kind;
using host::Output;

// Fills buffer through readSome until it is full or the file ends; returns
// the number of bytes read.
size_t fill(std::span<uint8_t> buffer, const std::function<size_t(std::span<uint8_t>)>& readSome) {
  size_t used = 0;
  while (used < buffer.size()) {
    const size_t n = readSome(buffer.subspan(used));
    if (n == 0) {
      break;
    }
    used += n;
  }
  return used;
}

// Appends whatever follows the bytes already in data: all of a stream
// (FIFO, device, pipe), or what a file gained while it was read. Nothing
// follows in the usual case, and then data is left as it is. Otherwise the
// bytes are gathered in chunks and joined once at the end, which holds
// them at most twice; the count stops an endless source at
// kMaxInputFileSize.
void appendRest(const std::string& path, SecureBytes& data,
                const std::function<size_t(std::span<uint8_t>)>& readSome) {
  constexpr size_t kFirstChunk = size_t{4} << 10;
  constexpr size_t kLargestChunk = size_t{16} << 20;
  std::vector<SecureBytes> chunks;
  size_t total = data.size();
  for (size_t chunkSize = kFirstChunk;; chunkSize = std::min(chunkSize * 2, kLargestChunk)) {
    SecureBytes chunk(chunkSize);
    const size_t got = fill(std::span<uint8_t>(chunk), readSome);
    total += got;
    if (total > kMaxInputFileSize) {
      throwTooLargeToRead(path);
    }
    if (got == 0) {
      break;
    }
    chunk.resize(got);
    chunks.push_back(std::move(chunk));
    if (got < chunkSize) {
      break;
    }
  }
  if (chunks.empty()) {
    return;
  }
  data.reserve(total);
  for (SecureBytes& chunk : chunks) {
    data.insert(data.end(), chunk.begin(), chunk.end());
    SecureBytes().swap(chunk);
  }
}

// Reads a whole file through readSome, which reads what it can into the
// span it is given and returns how many bytes that was (0 at the end of
// the file). expected is the size that the file claims (0 where it claims
// none), a first guess only: the file is read into a buffer of that size,
// so that it is held once, and only what follows needs more buffers,
// joined once at the end. Running out of memory counts as too large.
SecureBytes readAll(const std::string& path, uint64_t expected,
                    const std::function<size_t(std::span<uint8_t>)>& readSome) {
  if (expected > kMaxInputFileSize) {
    throwTooLargeToRead(path);
  }
  try {
    SecureBytes data(static_cast<size_t>(expected));
    const size_t got = fill(std::span<uint8_t>(data), readSome);
    if (got < data.size()) {
      data.resize(got);
    } else {
      appendRest(path, data, readSome);
    }
    return data;
  } catch (const std::bad_alloc&) {
    throwTooLargeToRead(path);
  } catch (const std::length_error&) {
    throwTooLargeToRead(path);
  }
}

// A path that the host could only turn into another name (a host whose
// names are text, and a path that is not well-formed UTF-8 by the rules
// of decodeUtf8) is refused before the host sees it.
void requireNameable(const std::string& path) {
  if (!host::namesAreText()) {
    return;
  }
  for (size_t pos = 0; pos < path.size();) {
    if (!decodeUtf8(path, pos)) {
      throw ConversionError("open " + path + ": the path is not valid UTF-8");
    }
  }
}

[[noreturn]] void throwIsADirectory(const std::string& path) {
  throw ConversionError("open " + path + ": is a directory");
}

void refuseInput(const std::string& path, const FileIdentity& output,
                 std::span<const FileIdentity> inputs) {
  for (const FileIdentity& input : inputs) {
    if (input == output) {
      throw ConversionError("open " + path + ": is also an input file");
    }
  }
}

// Fails with "<operation> <path>: <text>" where code is an error.
void orFail(int code, std::string_view operation, const std::string& path) {
  if (code != 0) {
    fail(operation, path, code);
  }
}

void writeAll(const File& file, const std::string& path, ByteView data) {
  while (!data.empty()) {
    size_t written = 0;
    orFail(host::writeSome(file, data, written), "write", path);
    if (written == 0) {
      throw ConversionError("short write");
    }
    data = data.subspan(written);
  }
}

// The new content on its way to the output, in a file created beside it.
// Where the host has unnamed files it has no name until it is complete,
// so that a crash or a failed write leaves nothing behind; a temporary
// name it was given is removed again unless it became the output's.
struct NewFile {
  explicit NewFile(const Output& out) : out(out) {}
  ~NewFile() {
    file.close();
    if (!name.empty()) {
      host::removeTemporary(out, name);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const Output& out;
  File file;
  std::string name;  // its temporary name, "" while it has none
};

// Offers make one fresh temporary name after another until it answers
// other than "name taken", 100 names at most, and returns its last
// answer; the name it took is the new file's.
int underFreshName(NewFile& file, const std::function<int(const std::string& name)>& make) {
  int code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryNameBeside("");
    code = make(name);
    if (code == 0) {
      file.name = name;
      return 0;
    }
    if (!host::isNameTaken(code)) {
      break;
    }
  }
  return code;
}

// Creates the file under a fresh temporary name, readable and writable by
// its owner only where the host has such modes.
int createNamed(NewFile& file) {
  return underFreshName(
      file, [&](const std::string& name) { return host::createNamed(file.out, name, file.file); });
}

// Creates the file without a name where the host can, else under a
// temporary name, unless the folder keeps names (a name made there would
// stay).
int create(NewFile& file) {
  const int code = host::createUnnamed(file.out, file.file);
  if (code == 0 || !host::isUnsupported(code) || file.out.folderKeepsNames) {
    return code;
  }
  return createNamed(file);
}

// The identity of the new file, from its handle.
std::optional<FileIdentity> identityOf(const NewFile& file, const std::string& path) {
  host::FileFacts facts;
  orFail(host::factsOf(file.file, facts), "write", path);
  return facts.identity;
}

void writeAndFlush(NewFile& file, const std::string& path, ByteView data) {
  writeAll(file.file, path, data);
  orFail(host::flush(file.file), "write", path);
}

// The complete unnamed file could not be given a name (some file systems
// and security modules refuse the link, with linkCode): a named file takes
// its place and is written again, where the folder lets a name be removed.
void remakeNamed(NewFile& file, const std::string& path, ByteView data, int linkCode) {
  if (file.out.folderKeepsNames) {
    fail("open", path, linkCode);
  }
  file.file = File();
  orFail(createNamed(file), "open", path);
  writeAndFlush(file, path, data);
}

// Refuses to replace the output where its name no longer leads to the
// file that was resolved.
void checkUnchanged(const Output& out, const std::string& path) {
  std::optional<FileIdentity> now;
  if (const int code = host::identityThere(out, now)) {
    if (!host::isNotFound(code)) {
      fail("open", path, code);
    }
    throwChanged(path);
  }
  if (now != out.identity) {
    throwChanged(path);
  }
}

// Undoes the zeros that extended a file past its earlier end, unless
// dismissed.
struct CutBack {
  CutBack(const File& file, uint64_t earlier) : file(file), earlier(earlier) {}
  const File& file;
  uint64_t earlier;
  bool dismissed = false;
  ~CutBack() {
    if (!dismissed) {
      host::resize(file, earlier);
    }
  }
  CutBack(const CutBack&) = delete;
  CutBack& operator=(const CutBack&) = delete;
};

// What reserve did to a regular file written in place.
struct Room {
  // False where the file keeps no size it is given (a /proc or /sys file,
  // whose size says nothing of its content): it is then written as a
  // shell writes it, and not cut after.
  bool keepsSize = true;
  // Zeros were written past the earlier end, to be cut off again if the
  // new content cannot be written.
  bool extended = false;
};

// Takes the room for size bytes of a regular file written in place before
// a byte of it changes, so that a full disk or the file size limit leaves
// it as it was. Where the host cannot take room without writing, the file
// is extended to size, zeros written out past its earlier end, and cut
// back to that end if it cannot be.
Room reserve(const File& file, const host::FileFacts& facts, const std::string& path,
             uint64_t size) {
  if (size == 0) {
    return {};
  }
  const int code = host::allocate(file, size);
  if (code == 0) {
    return {};
  }
  if (!host::isUnsupported(code)) {
    fail("write", path, code);
  }
  if (size <= facts.size) {
    return {};
  }
  orFail(host::resize(file, size), "write", path);
  CutBack cutBack{file, facts.size};
  host::FileFacts grown;
  orFail(host::factsOf(file, grown), "write", path);
  if (grown.size != size) {
    cutBack.dismissed = true;
    return {.keepsSize = false};
  }
  orFail(host::seek(file, facts.size), "write", path);
  const Bytes zeros(static_cast<size_t>(std::min<uint64_t>(size - facts.size, 65536)));
  for (uint64_t at = facts.size; at < size;) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), size - at));
    writeAll(file, path, ByteView(zeros.data(), chunk));
    at += chunk;
  }
  orFail(host::seek(file, 0), "write", path);
  cutBack.dismissed = true;
  return {.extended = true};
}

// Writes data into the file the output path leads to, and only if that is
// still the file resolved. A regular file gets the room for its new size
// before any byte of it changes; then it is overwritten, cut to the new
// size and flushed. (A crash in the middle still leaves it partly
// written.) Returns the identity of the file written.
std::optional<FileIdentity> writeInPlace(const Output& out, const std::string& path,
                                         ByteView data) {
  File file;
  orFail(host::openInPlace(out, path, file), "open", path);
  host::FileFacts facts;
  orFail(host::factsOf(file, facts), "open", path);
  if (facts.identity != out.identity) {
    throwChanged(path);
  }
  const Room room = facts.regular ? reserve(file, facts, path, data.size()) : Room{false, false};
  CutBack cutBack{file, facts.size};
  cutBack.dismissed = !room.extended;
  writeAll(file, path, data);
  cutBack.dismissed = true;
  if (room.keepsSize) {
    orFail(host::resize(file, data.size()), "write", path);
    orFail(host::flush(file), "write", path);
  }
  orFail(file.close(), "close", path);
  return facts.identity;
}

// Replaces the named file at the output by a complete new file, flushed,
// in one step once the output's name is checked to still lead to the file
// resolved: readers see the earlier file or the new one, never a partial
// one. Where the folder takes no new file, the file is written in place.
// Returns the identity of the file written.
std::optional<FileIdentity> replaceNamed(const Output& out, const std::string& path,
                                         ByteView data) {
  NewFile file(out);
  if (const int code = create(file)) {
    if (!host::isDenied(code)) {
      fail("open", path, code);
    }
    return writeInPlace(out, path, data);
  }
  writeAndFlush(file, path, data);
  if (file.name.empty()) {
    const int code = underFreshName(
        file, [&](const std::string& name) { return host::linkUnnamed(out, file.file, name); });
    if (code != 0) {
      remakeNamed(file, path, data, code);
    }
  }
  const std::optional<FileIdentity> written = identityOf(file, path);
  orFail(file.file.close(), "close", path);
  checkUnchanged(out, path);
  if (const int code = host::replace(out, file.name)) {
    if (host::isADirectory(code)) {
      throwIsADirectory(path);
    }
    fail("open", path, code);
  }
  file.name.clear();
  host::syncFolder(out);
  return written;
}

// Creates the output as a complete new file, flushed, and gives it its
// name without replacing a file that appeared there meanwhile. An unnamed
// file gets the name at once, while it is still open, and loses it again
// if closing it fails. Returns the identity of the file written.
std::optional<FileIdentity> createNew(const Output& out, const std::string& path, ByteView data) {
  NewFile file(out);
  orFail(create(file), "open", path);
  writeAndFlush(file, path, data);
  if (file.name.empty()) {
    const std::optional<FileIdentity> written = identityOf(file, path);
    const int code = host::linkUnnamed(out, file.file, "");
    if (code == 0) {
      if (const int closed = file.file.close()) {
        host::removeOutput(out, written);
        fail("close", path, closed);
      }
      host::syncFolder(out);
      return written;
    }
    if (host::isNameTaken(code)) {
      throwChanged(path);
    }
    remakeNamed(file, path, data, code);
  }
  const std::optional<FileIdentity> written = identityOf(file, path);
  orFail(file.file.close(), "close", path);
  if (const int code = host::nameNew(out, file.name)) {
    if (host::isNameTaken(code)) {
      throwChanged(path);
    }
    if (host::isADirectory(code)) {
      throwIsADirectory(path);
    }
    fail("open", path, code);
  }
  file.name.clear();
  host::syncFolder(out);
  return written;
}

// What a failure after the final step says: the file was written, yet
// path leads elsewhere now.
[[noreturn]] void throwFolderMoved(const std::string& path, const std::string& where) {
  throw ConversionError("open " + path + ": the folder was moved during the export" +
                        (where.empty() ? std::string() : "; the new file is at " + where));
}

// After the final step: path must still lead to the file written (a
// folder on the way may have been moved or swapped for another, a link
// switched to a new release). Returns the absolute path of the file as
// the host tells it, or path where the host cannot tell. Where the name
// cannot be looked up for another reason than that nothing is there, the
// file is taken to be where it was written.
std::string confirmWritten(const Output& out, const std::string& path,
                           const std::optional<FileIdentity>& written) {
  std::string where;
  if (host::finalPathOf(out, where) != 0) {
    where.clear();
  }
  if (written) {
    std::optional<FileIdentity> now;
    const int code = host::identityAt(path, now);
    if ((code == 0 && now != written) || (code != 0 && host::isNotFound(code))) {
      throwFolderMoved(path, where);
    }
  }
  return where.empty() ? path : where;
}

}  // namespace

void fail(std::string_view operation, const std::string& path, int code) {
  throw ConversionError(std::string(operation) + " " + path + ": " + systemErrorText(code));
}

void throwChanged(const std::string& path) {
  throw ConversionError("open " + path + ": the file was moved or replaced during the export");
}

std::string withoutTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::string folderOf(const std::string& path) {
#ifdef _WIN32
  constexpr const char* kSeparators = "/\\:";
#else
  constexpr const char* kSeparators = "/";
#endif
  const size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void throwTooLargeToRead(const std::string& path) {
  throw ConversionError("read " + path + ": file too large to hold in memory");
}

std::string temporaryNameBeside(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = folderOf(path) + ".pfxpack-";
  uint8_t random[12];
  secureRandom(random);
  for (const uint8_t b : random) {
    name += kDigits[b % 36];
  }
  name += ".tmp";
  return name;
}

SecureBytes readWholeFile(const std::string& path, std::vector<FileIdentity>* inputs) {
  requireNameable(path);
  File file;
  orFail(host::openForReading(path, file), "open", path);
  // A file the host tells nothing of is read all the same, as a stream.
  host::FileFacts facts;
  host::factsOf(file, facts);
  if (inputs != nullptr && facts.regular && facts.identity) {
    inputs->push_back(*facts.identity);
  }
  return readAll(path, facts.regular ? facts.size : 0, [&](std::span<uint8_t> buffer) {
    size_t got = 0;
    orFail(host::readSome(file, buffer, got), "read", path);
    return got;
  });
}

std::string replaceFile(const std::string& path, ByteView data,
                        std::span<const FileIdentity> inputs) {
  // A write that meets a FIFO without a reader, or the file size limit,
  // fails with its error instead of ending the caller's process.
  requireNameable(path);
  const auto held = host::holdWriteSignals();
  const Output out = host::resolveOutput(path);
  if (out.kind == Kind::directory) {
    throwIsADirectory(path);
  }
  // The file that would be replaced is the one the links lead to.
  if (out.identity) {
    refuseInput(path, *out.identity, inputs);
  }
  std::optional<FileIdentity> written;
  try {
    if (out.kind == Kind::newFile) {
      written = createNew(out, path, data);
    } else if (out.kind == Kind::namedFile && !out.folderKeepsNames) {
      written = replaceNamed(out, path, data);
    } else {
      written = writeInPlace(out, path, data);
    }
  } catch (...) {
    // The file that following a dangling link created.
    if (out.created) {
      host::removeOutput(out, out.identity);
    }
    throw;
  }
  return confirmWritten(out, path, written);
}

}  // namespace convert::platform
