#include "message_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

#include "visible_text.h"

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
    setPlainText(text_.shown());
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

  const VisibleText& visibleText() const { return text_; }

  bool hasHeightForWidth() const override { return true; }

  // The width of the longest line, up to half the screen.
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& line : text_.shown().split(QLatin1Char('\n'))) {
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
    laidOut.setPlainText(text_.shown());
    const int frame = 2 * frameWidth();
    laidOut.setTextWidth(width - frame);
    const int height = static_cast<int>(std::ceil(laidOut.size().height())) + frame;
    return std::min(height, availableGeometry().height() / 2);
  }

 protected:
  // QTextEdit copies a selection with no-break spaces turned into blanks
  // and line separators into line feeds, and would copy a spelled-out
  // character as spelled: take the characters of the text itself. Each
  // shown character is one position of the document, because the shown
  // text went in by setPlainText.
  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor cursor = textCursor();
    auto* const data = new QMimeData;
    data->setText(text_.original(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
  }

 private:
  VisibleText text_;
};

// A screen reader announces a box by the labels in it, and the box's own
// label is hidden: the view stands in for it as static text named by what
// it shows (an AT-SPI label, a UI Automation Text element), as a box's
// label is. It has no parts of its own to offer: its viewport and scroll
// bars carry nothing to read.
class MessageTextAccessible : public QAccessibleWidget {
 public:
  explicit MessageTextAccessible(MessageText* view)
      : QAccessibleWidget(view, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    // widget() is null once the view is gone.
    const auto* const view = static_cast<const MessageText*>(widget());
    if (kind == QAccessible::Name && view != nullptr) {
      return view->visibleText().shown();
    }
    return QAccessibleWidget::text(kind);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// MessageText declares no meta-object of its own, so Qt asks for it by
// the name of the class it derives from.
QAccessibleInterface* messageTextAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("QTextEdit")) {
    if (auto* const view = dynamic_cast<MessageText*>(object)) {
      return new MessageTextAccessible(view);
    }
  }
  return nullptr;
}

}  // namespace

void showMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  static const bool accessibleViews = [] {
    QAccessible::installFactory(messageTextAccessible);
    return true;
  }();
  (void)accessibleViews;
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
