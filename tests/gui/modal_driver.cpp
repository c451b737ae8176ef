#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMetaObject>
#include <QTest>

namespace {

// 10 ms ticks: 10 s without a dialog to answer, or with one left
// unanswered, counts as stuck.
constexpr int kPollMs = 10;
constexpr int kStuckTicks = 1000;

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
