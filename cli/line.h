// What one line of a password file, a pipe or the terminal is, on every
// host: its bytes up to the first LF (which is not part of it), no more
// than a limit of them. The hosts provide the reads of single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "convert.h"
#include "host.h"

namespace cli::host {

// What one read of a byte gave: the byte, the end of the input, or a
// failure with its whole text.
struct ByteRead {
  enum class Kind { byte, inputEnd, failed };
  Kind kind = Kind::byte;
  uint8_t byte = 0;
  std::string failure;
};

// Reads a line into line with readByte (a callable returning ByteRead),
// stopping at the first LF, at the input's end, at a failure, or when the
// line would grow beyond limit bytes.
template <class ReadByte>
LineRead readLineWith(const ReadByte& readByte, convert::SecureBytes& line, size_t limit) {
  line.clear();
  for (;;) {
    ByteRead read = readByte();
    if (read.kind == ByteRead::Kind::failed) {
      return {LineRead::End::failed, std::move(read.failure)};
    }
    if (read.kind == ByteRead::Kind::inputEnd) {
      return {LineRead::End::inputEnd, {}};
    }
    if (read.byte == '\n') {
      return {LineRead::End::lineEnd, {}};
    }
    if (line.size() == limit) {
      return {LineRead::End::tooLong, {}};
    }
    line.push_back(read.byte);
  }
}

}  // namespace cli::host
