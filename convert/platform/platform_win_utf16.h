// The UTF-16 of the Windows API: texts of ours (UTF-8) to it and back.
#pragma once

#include <cstddef>
#include <string>

namespace convert::platform {

// utf8 in UTF-16. Text that is not well-formed UTF-8 is refused before it
// gets here (a path would become another name); should any reach here,
// the result is empty.
std::wstring widen(const std::string& utf8);

// length UTF-16 units at wide in UTF-8.
std::string narrow(const wchar_t* wide, size_t length);
inline std::string narrow(const std::wstring& wide) { return narrow(wide.data(), wide.size()); }

}  // namespace convert::platform
