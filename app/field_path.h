// How the window reads a path from one of its fields.
#pragma once

#include <QString>
#include <QStringList>

// The rules of the host's file names that the window applies to a path
// as typed or pasted.
enum class PathRules {
  // Any character but NUL may be part of a name, '"' and blanks at either
  // end included.
  Posix,
  // '"' is never part of a name, and Windows drops blanks at the end of a
  // name. Explorer's "Copy as path" (and many other tools) put a path in
  // double quotes, sometimes with a blank after them.
  Windows,
};

#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::Windows;
#else
inline constexpr PathRules kHostPathRules = PathRules::Posix;
#endif

// The path that a field's text names. Line ends (CR, LF) around the text
// are never part of it: a path copied with its line end ("echo path | clip",
// a line of a text editor) names the path without it. Under the Windows
// rules blanks (spaces, tabs) around the text are not part of it either,
// and a text then wrapped in one pair of double quotes ("C:\a b\key.pem")
// names the path inside them. Nothing else changes: under the POSIX rules
// blanks stay, as they may begin or end a name.
QString pathFromField(const QString& text, PathRules rules = kHostPathRules);

// failure, followed by one line for each of paths that begins or ends
// with a blank and appears in failure, saying so with the path in quotes:
// a blank at either end of a path in a box is otherwise not to be seen.
QString withBlanksShown(const QString& failure, const QStringList& paths);
