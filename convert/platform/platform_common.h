// The failure texts that the common code and the host files
// (platform_linux.cpp, platform_win_*.cpp) share.
#pragma once

#include <string>
#include <string_view>

namespace convert::platform {

// Throws "<operation> <path>: <system text of code>".
[[noreturn]] void fail(std::string_view operation, const std::string& path, int code);

// Throws "open <path>: the file was moved or replaced during the export".
[[noreturn]] void throwChanged(const std::string& path);

// text without the line breaks that end it (system messages come with one).
std::string withoutTrailingLineBreaks(std::string text);

}  // namespace convert::platform
