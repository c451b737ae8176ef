// What the two host files (platform_linux.cpp, platform_win.cpp) share:
// the failure texts of file operations and the choice of a free temporary
// name.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace convert::platform {

// Reads a whole file through readSome, which reads what it can into the
// span it is given and returns how many bytes that was (0 at the end of
// the file), and throws its own failure. expected is the size that the
// file claims (0 where it claims none), a first guess only: the file is
// read into a buffer of that size, so that it is held once, and only what
// follows needs more buffers, joined once at the end. Failure: "read
// <path>: file too large to hold in memory" above kMaxInputFileSize or
// where memory runs out.
SecureBytes readAll(const std::string& path, uint64_t expected,
                    const std::function<size_t(std::span<uint8_t>)>& readSome);

// Throws "<operation> <path>: <system text of code>".
[[noreturn]] void fail(std::string_view operation, const std::string& path, int code);

// Throws "open <path>: is a directory".
[[noreturn]] void throwIsADirectory(const std::string& path);

// Throws "open <path>: is also an input file" when output is one of inputs.
void refuseInput(const std::string& path, const FileIdentity& output,
                 std::span<const FileIdentity> inputs);

// text without the line breaks that end it (system messages come with one).
std::string withoutTrailingLineBreaks(std::string text);

// How an attempt to create a file under a given name ended.
enum class Creation { created, nameTaken, failed };

// Offers create one fresh temporary name beside path (temporaryNameBeside)
// after another until it answers other than nameTaken, 100 names at most,
// and returns its last answer: nameTaken when every name was taken.
Creation createUnderFreshName(const std::string& path,
                              const std::function<Creation(const std::string& name)>& create);

}  // namespace convert::platform
