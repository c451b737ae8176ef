// Paths in the form that Windows takes at any length, and back.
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

// longPathForm, with its failure as an error code.
int longPath(const std::string& path, std::wstring& wide);

// A path of the long form ("\\?\C:\..." or "\\?\UNC\server\...", as
// GetFinalPathNameByHandleW names a file) as the operator knows it
// ("C:\...", "\\server\...") where that fits in MAX_PATH; otherwise, and
// for any other path, path as it is.
std::wstring plainPathForm(const std::wstring& path);

}  // namespace convert::platform
