// The parts of the platform layer that both hosts share.
#include "platform/platform_common.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion_error.h"
#include "platform/platform.h"

namespace convert::platform {

namespace {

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

}  // namespace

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

void fail(std::string_view operation, const std::string& path, int code) {
  throw ConversionError(std::string(operation) + " " + path + ": " + systemErrorText(code));
}

void throwIsADirectory(const std::string& path) {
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

std::string withoutTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

Creation createUnderFreshName(const std::string& path,
                              const std::function<Creation(const std::string& name)>& create) {
  Creation result = Creation::nameTaken;
  for (int attempt = 0; attempt < 100 && result == Creation::nameTaken; ++attempt) {
    result = create(temporaryNameBeside(path));
  }
  return result;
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

}  // namespace convert::platform
