#include "field_path.h"

QString pathFromField(const QString& text, PathRules rules) {
  const QChar quote(QLatin1Char('"'));
  if (rules == PathRules::Windows && text.size() >= 2 && text.front() == quote &&
      text.back() == quote) {
    return text.mid(1, text.size() - 2);
  }
  return text;
}
