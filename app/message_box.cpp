#include "message_box.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The screen the box will appear on, as QMessageBox picks it.
QRect availableGeometry() {
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// A QLabel cannot break a line inside a word, and a path is one word: the
// box would grow past the screen. This view breaks where it must, and
// sizes itself to its text as a label would.
class MessageText : public QTextEdit {
 public:
  MessageText(const QString& text, QWidget* parent) : QTextEdit(parent), text_(text) {
    setObjectName(QStringLiteral("message_text"));
    setAcceptRichText(false);
    setPlainText(text);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Drawn as the label it replaces: no frame, the box's background.
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    // The OK button keeps the focus, so Enter closes the box and Ctrl+C
    // copies the whole box as it does elsewhere.
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }

  // The width of the longest line, up to half the screen.
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& line : text_.split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int frame = 2 * frameWidth();
    const int width =
        std::min(static_cast<int>(std::ceil(widest)) + 1 + frame, availableGeometry().width() / 2);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // All lines laid out at this width, up to half the screen's height.
  int heightForWidth(int width) const override {
    QTextDocument laidOut;
    laidOut.setDefaultFont(font());
    laidOut.setDocumentMargin(document()->documentMargin());
    laidOut.setDefaultTextOption(document()->defaultTextOption());
    laidOut.setPlainText(text_);
    const int frame = 2 * frameWidth();
    laidOut.setTextWidth(width - frame);
    const int height = static_cast<int>(std::ceil(laidOut.size().height())) + frame;
    return std::min(height, availableGeometry().height() / 2);
  }

 protected:
  // QTextEdit copies a selection with no-break spaces turned into blanks
  // and line separators into line feeds: take the characters of the text
  // itself. Each character of text_ is one position of the document,
  // because the text went in by setPlainText.
  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor cursor = textCursor();
    auto* const data = new QMimeData;
    data->setText(text_.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()));
    return data;
  }

 private:
  QString text_;
};

}  // namespace

void showMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, nullptr,
                  Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // The label stays plain as well: Ctrl+C on the box and screen readers
  // read it.
  box.setTextFormat(Qt::PlainText);
  auto* const grid = qobject_cast<QGridLayout*>(box.layout());
  auto* const label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (grid != nullptr && label != nullptr) {
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    label->hide();
    grid->addWidget(new MessageText(text, &box), row, column, rowSpan, columnSpan);
  }
  box.exec();
}
