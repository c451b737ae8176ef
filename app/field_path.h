// How the window reads a path from one of its fields.
#pragma once

#include <QString>

// The rules of the host's file names that the window applies to a path
// as typed or pasted.
enum class PathRules {
  // Any character but NUL may be part of a name, '"' included.
  Posix,
  // '"' is never part of a name. Explorer's "Copy as path" (and many other
  // tools) put a path in double quotes.
  Windows,
};

#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::Windows;
#else
inline constexpr PathRules kHostPathRules = PathRules::Posix;
#endif

// The path that a field's text names. Under the Windows rules a text
// wrapped in one pair of double quotes ("C:\a b\key.pem") names the path
// inside them; any other text, and every text under the POSIX rules, is
// the path as it stands: no trimming, no other change.
QString pathFromField(const QString& text, PathRules rules = kHostPathRules);
