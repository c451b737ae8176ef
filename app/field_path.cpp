#include "field_path.h"

namespace {

bool isLineEnd(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

bool isWindowsBlank(QChar c) {
  return isLineEnd(c) || c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// text without the characters at either end for which drop holds.
template <class Drop>
QString trimmed(const QString& text, Drop drop) {
  int begin = 0;
  int end = text.size();
  while (begin < end && drop(text.at(begin))) {
    ++begin;
  }
  while (end > begin && drop(text.at(end - 1))) {
    --end;
  }
  return text.mid(begin, end - begin);
}

}  // namespace

QString pathFromField(const QString& text, PathRules rules) {
  if (rules == PathRules::Posix) {
    return trimmed(text, isLineEnd);
  }
  const QString path = trimmed(text, isWindowsBlank);
  const QChar quote(QLatin1Char('"'));
  if (path.size() >= 2 && path.front() == quote && path.back() == quote) {
    return path.mid(1, path.size() - 2);
  }
  return path;
}

QString withBlanksShown(const QString& failure, const QStringList& paths) {
  QString text = failure;
  for (const QString& path : paths) {
    if (path.isEmpty() || !failure.contains(path)) {
      continue;
    }
    const bool begins = path.front().isSpace();
    const bool ends = path.back().isSpace();
    if (begins || ends) {
      const char* const where = begins && ends ? "begins and ends" : begins ? "begins" : "ends";
      text += QStringLiteral("\nThe path \"%1\" %2 with a blank.").arg(path, QLatin1String(where));
    }
  }
  return text;
}
