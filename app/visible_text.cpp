#include "visible_text.h"

#include <QChar>

namespace {

bool shownByCode(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
      return true;
    case QChar::Other_Control:
      return c != U'\n';
    default:
      return false;
  }
}

}  // namespace

VisibleText::VisibleText(const QString& text) : text_(text) {
  int i = 0;
  while (i < text.size()) {
    const QChar first = text.at(i);
    const bool pair =
        first.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const int length = pair ? 2 : 1;
    const char32_t c = pair ? QChar::surrogateToUcs4(first, text.at(i + 1)) : first.unicode();
    const QString shown =
        shownByCode(c)
            ? QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper()
            : text.mid(i, length);
    shown_ += shown;
    begin_.insert(begin_.end(), static_cast<size_t>(shown.size()), i);
    end_.insert(end_.end(), static_cast<size_t>(shown.size()), i + length);
    i += length;
  }
}

QString VisibleText::original(int start, int end) const {
  if (start >= end) {
    return QString();
  }
  const int from = begin_[static_cast<size_t>(start)];
  const int to = end_[static_cast<size_t>(end - 1)];
  return text_.mid(from, to - from);
}
