// Drives the real modal dialogs a click opens. A click on a button whose
// handler runs QDialog::exec returns only after the dialog has closed, so
// the answers are queued first and given from inside the nested event loop:
// a 10 ms timer polls QApplication::activeModalWidget(), records each new
// modal widget and hands it to the next queued step, run from its own queued
// call so that a step may itself open a nested dialog. A dialog with no step
// left, or a step whose dialog never comes, is rejected after a time-out and
// reported, so a broken test fails instead of hanging.
#pragma once

#include <QAccessible>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// What a test can check of one modal widget, read when it appeared.
struct SeenDialog {
  QString className;  // QMessageBox, QInputDialog, QFileDialog, ...
  QString title;
  QString text;  // message box text or input dialog label
  // Message boxes: the text as laid out on the screen (the characters of
  // the box's text view, or of its label as Qt renders it), whether the box
  // and its label take their text as plain text, and what keeps part of
  // the text from being seen (empty when every character is in view or
  // can be scrolled to).
  QString shownText;
  bool plainText = false;
  QString hiddenText;
  // Message boxes, as assistive technology reads them through QAccessible
  // (what the AT-SPI and UI Automation bridges hand a screen reader): the
  // box's role, and the names of the static texts in it that are not
  // hidden, which a screen reader speaks as the box's message.
  QAccessible::Role accessibleRole = QAccessible::NoRole;
  QStringList accessibleLabels;
  bool hasParent = false;
  Qt::WindowFlags flags;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QLineEdit::EchoMode echoMode = QLineEdit::Normal;
  QString initialText;
  Qt::InputMethodHints inputMethodHints;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
  QString defaultSuffix;
};

class ModalDriver : public QObject {
 public:
  using Step = std::function<void(QWidget* dialog)>;

  // Queues the answer to the next modal widget to appear.
  void then(Step step) { steps_.append(std::move(step)); }

  // Runs action (typically a click) while answering dialogs in turn.
  void run(const std::function<void()>& action);

  const QList<SeenDialog>& seen() const { return seen_; }
  // Problems met while driving: unexpected dialogs, time-outs, steps that
  // found no widget to act on. Empty when all went to plan.
  const QStringList& problems() const { return problems_; }
  int stepsLeft() const { return steps_.size(); }

 private:
  void poll();
  void handle(QWidget* dialog);

  QList<Step> steps_;
  QList<SeenDialog> seen_;
  QStringList problems_;
  QList<QPointer<QWidget>> handled_;
  QTimer timer_;
  int idleTicks_ = 0;
};

// Steps. Each acts on the dialog as an operator would, through its widgets.

// Types text into the input dialog's line edit and presses OK.
ModalDriver::Step typeAndAccept(const QString& text);
// Presses Cancel in an input or file dialog.
ModalDriver::Step pressCancel();
// Presses OK in a message box.
ModalDriver::Step pressOk();
// Types name into the file dialog's file name field and presses its
// Open/Save button.
ModalDriver::Step chooseFile(const QString& name);

// Types text into widget one key event per character; characters outside
// ASCII are sent as Qt::Key_unknown with the character as the event text,
// as an input method would (QTest::keyClicks cannot send them).
void typeText(QWidget* widget, const QString& text);
