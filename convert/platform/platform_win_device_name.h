// The names that Windows maps to a device in any folder.
#pragma once

#include <string>

namespace convert::platform {

// The device that Windows maps the last component of path to, in
// capitals as Windows names it ("CON", "PRN", "AUX", "NUL", "COM1" to
// "COM9", "LPT1" to "LPT9", and COM and LPT with a superscript 1, 2 or
// 3), or "" for an ordinary name. Case does not matter, nor an extension
// ("nul.p12"), blanks before it ("nul .p12") or trailing dots and blanks
// ("con. ").
std::string reservedDeviceName(const std::string& path);

}  // namespace convert::platform
