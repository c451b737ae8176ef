#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QMetaObject>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "accessible_labels.h"

namespace {

// 10 ms ticks: 10 s without a dialog to answer, or with one left
// unanswered, counts as stuck.
constexpr int kPollMs = 10;
constexpr int kStuckTicks = 1000;

// What keeps part of view's text from the eye: a line wider than the view,
// characters left out of the layout, lines below the view that no scroll
// bar reaches, or a view outside its box or the box outside the screen.
QString hiddenPart(QMessageBox* box, QTextEdit* view) {
  QStringList problems;
  const QRect screen = box->screen()->availableGeometry();
  if (!screen.contains(box->frameGeometry())) {
    problems << QStringLiteral("box %1,%2 %3x%4 beyond the screen %5x%6")
                    .arg(box->x())
                    .arg(box->y())
                    .arg(box->frameGeometry().width())
                    .arg(box->frameGeometry().height())
                    .arg(screen.width())
                    .arg(screen.height());
  }
  if (!view->isVisible() || !box->rect().contains(QRect(view->mapTo(box, QPoint()), view->size()))) {
    problems << QStringLiteral("view not inside the box");
  }
  const int width = view->viewport()->width();
  int laidOut = 0;
  for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* const layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      laidOut += line.textLength();
      if (line.naturalTextWidth() > width) {
        problems << QStringLiteral("line %1 wider (%2) than the view (%3)")
                        .arg(i)
                        .arg(line.naturalTextWidth())
                        .arg(width);
      }
    }
    laidOut += block.next().isValid() ? 1 : 0;  // the line feed
  }
  const int characters = view->document()->characterCount() - 1;
  if (laidOut != characters) {
    problems << QStringLiteral("%1 of %2 characters laid out").arg(laidOut).arg(characters);
  }
  const int below = static_cast<int>(view->document()->size().height()) - view->viewport()->height();
  if (below > 0 && view->verticalScrollBar()->maximum() < below) {
    problems << QStringLiteral("%1 pixels below the view cannot be scrolled to").arg(below);
  }
  return problems.join(QStringLiteral("; "));
}

SeenDialog describe(QWidget* widget) {
  SeenDialog seen;
  seen.className = QString::fromLatin1(widget->metaObject()->className());
  seen.title = widget->windowTitle();
  seen.hasParent = widget->parentWidget() != nullptr;
  seen.flags = widget->windowFlags();
  if (auto* box = qobject_cast<QMessageBox*>(widget)) {
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    if (QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(box)) {
      seen.accessibleRole = accessible->role();
      collectLabels(accessible, &seen.accessibleLabels);
    }
    auto* const label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    seen.plainText = box->textFormat() == Qt::PlainText && label != nullptr &&
                     label->textFormat() == Qt::PlainText;
    if (auto* view = box->findChild<QTextEdit*>(QStringLiteral("message_text"))) {
      // Raw: a line separator in the text stays one; each paragraph
      // break is a line feed of the text.
      seen.shownText =
          view->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
      seen.hiddenText = hiddenPart(box, view);
    } else if (label != nullptr) {
      // The label, as QLabel lays it out: as HTML when it takes it for such.
      QTextDocument rendered;
      if (label->textFormat() == Qt::RichText ||
          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
        rendered.setHtml(label->text());
      } else {
        rendered.setPlainText(label->text());
      }
      seen.shownText = rendered.toRawText();
      seen.hiddenText = QStringLiteral("no text view");
    }
  } else if (auto* input = qobject_cast<QInputDialog*>(widget)) {
    seen.text = input->labelText();
    seen.echoMode = input->textEchoMode();
    seen.initialText = input->textValue();
    seen.inputMethodHints = input->inputMethodHints();
  } else if (auto* files = qobject_cast<QFileDialog*>(widget)) {
    seen.acceptMode = files->acceptMode();
    seen.defaultSuffix = files->defaultSuffix();
  }
  return seen;
}

QAbstractButton* buttonWithRole(QWidget* dialog, QDialogButtonBox::ButtonRole role) {
  for (auto* box : dialog->findChildren<QDialogButtonBox*>()) {
    for (auto* button : box->buttons()) {
      if (box->buttonRole(button) == role) {
        return button;
      }
    }
  }
  return nullptr;
}

void click(QAbstractButton* button) {
  if (button == nullptr) {
    qWarning("modal driver: the dialog has no such button");
    return;
  }
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

void ModalDriver::run(const std::function<void()>& action) {
  idleTicks_ = 0;
  timer_.setInterval(kPollMs);
  QObject::connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll, Qt::UniqueConnection);
  timer_.start();
  action();
  timer_.stop();
}

void ModalDriver::poll() {
  QWidget* const modal = QApplication::activeModalWidget();
  const bool isNew = modal != nullptr && !handled_.contains(QPointer<QWidget>(modal));
  if (isNew) {
    idleTicks_ = 0;
    handled_.append(modal);
    seen_.append(describe(modal));
    handle(modal);
    return;
  }
  if (modal == nullptr && steps_.isEmpty()) {
    return;
  }
  if (++idleTicks_ < kStuckTicks) {
    return;
  }
  idleTicks_ = 0;
  if (modal != nullptr) {
    problems_.append(QStringLiteral("dialog \"%1\" left open").arg(modal->windowTitle()));
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  } else {
    problems_.append(QStringLiteral("%1 step(s) left but no dialog came").arg(steps_.size()));
    steps_.clear();
  }
}

void ModalDriver::handle(QWidget* dialog) {
  if (steps_.isEmpty()) {
    problems_.append(
        QStringLiteral("unexpected %1 \"%2\"").arg(seen_.last().className, dialog->windowTitle()));
    Step reject = [](QWidget* widget) {
      if (auto* d = qobject_cast<QDialog*>(widget)) {
        d->reject();
      }
    };
    steps_.append(std::move(reject));
  }
  // Queued: the step may open a nested dialog, whose event loop must not
  // run inside this timer slot (the timer would not fire again).
  const Step step = steps_.takeFirst();
  const QPointer<QWidget> target(dialog);
  QMetaObject::invokeMethod(
      this,
      [step, target] {
        if (target) {
          step(target);
        }
      },
      Qt::QueuedConnection);
}

void typeText(QWidget* widget, const QString& text) {
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A character outside the BMP is one event with both surrogates.
    const int length = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length - 1;
    if (c.unicode() < 0x80 && c.isPrint()) {
      QTest::keyClick(widget, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, character, Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, character, Qt::NoModifier);
    }
  }
}

ModalDriver::Step typeAndAccept(const QString& text) {
  return [text](QWidget* dialog) {
    auto* const edit = dialog->findChild<QLineEdit*>();
    if (edit == nullptr) {
      qWarning("modal driver: no line edit to type into");
      return;
    }
    typeText(edit, text);
    click(buttonWithRole(dialog, QDialogButtonBox::AcceptRole));
  };
}

ModalDriver::Step pressCancel() {
  return [](QWidget* dialog) { click(buttonWithRole(dialog, QDialogButtonBox::RejectRole)); };
}

ModalDriver::Step pressOk() {
  return [](QWidget* dialog) {
    auto* const box = qobject_cast<QMessageBox*>(dialog);
    click(box != nullptr ? box->button(QMessageBox::Ok) : nullptr);
  };
}

ModalDriver::Step chooseFile(const QString& name) {
  return [name](QWidget* dialog) {
    auto* const edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr) {
      qWarning("modal driver: no file name field");
      return;
    }
    edit->clear();
    typeText(edit, name);
    click(buttonWithRole(dialog, QDialogButtonBox::AcceptRole));
  };
}
