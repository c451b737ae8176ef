// What the Windows platform layer decides about a path before it hands the
// path to Windows (platform_win.cpp), declared for its tests.
#pragma once

#include <string>

namespace convert::platform {

// path (UTF-8, as the operator typed it) in the form that Windows takes
// at any length: made absolute against the current folder and normalised
// as Windows normalises a path (GetFullPathNameW: "/" becomes "\", "." and
// ".." are resolved, trailing dots and blanks dropped), then prefixed with
// "\\?\" ("\\?\UNC\" in place of the "\\" of "\\server\share\..."). Paths
// of that form skip the MAX_PATH limit and every further normalisation. A
// path that already starts with "\\?\" is used as it is, and so is one
// that Windows maps into its device namespace ("\\.\..."). Failure:
// "open <path>: <text>".
std::wstring longPathForm(const std::string& path);

// The device that Windows maps the last component of path to, in
// capitals as Windows names it ("CON", "PRN", "AUX", "NUL", "COM1" to
// "COM9", "LPT1" to "LPT9", and COM and LPT with a superscript 1, 2 or
// 3), or "" for an ordinary name. Case does not matter, nor an extension
// ("nul.p12"), blanks before it ("nul .p12") or trailing dots and blanks
// ("con. ").
std::string reservedDeviceName(const std::string& path);

}  // namespace convert::platform
