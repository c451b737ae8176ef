// The boxes as the Windows program's accessibility layer hands them to UI
// Automation: Qt's Windows platform, the static Qt of pfxpack.exe, and the
// box read through QAccessible from inside its own event loop. An alert
// whose one static text in view (a UI Automation Text element) is named
// by the message as the box shows it, bidirectional controls spelled out.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "accessible_labels.h"
#include "message_box.h"

namespace {

struct SeenBox {
  QAccessible::Role role = QAccessible::NoRole;
  QString name;
  QStringList labels;
};

// Shows the box and reads it once it is the active modal widget, then
// closes it; a box that never comes fails after 10 s.
SeenBox showAndRead(const QString& title, const QString& text) {
  SeenBox seen;
  int ticks = 0;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* const box = QApplication::activeModalWidget();
    if (box == nullptr) {
      if (++ticks > 1000) {
        poll.stop();
      }
      return;
    }
    if (QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(box)) {
      seen.role = accessible->role();
      seen.name = accessible->text(QAccessible::Name);
      collectLabels(accessible, &seen.labels);
    }
    poll.stop();
    box->close();
  });
  poll.start();
  showMessageBox(QMessageBox::Critical, title, text);
  return seen;
}

TEST(MessageBoxAccessible, AlertNamedByItsText) {
  int argc = 1;
  char name[] = "message_box_accessible_win_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  const QString title = QStringLiteral("Failed to generate PKCS#12");
  const SeenBox plain =
      showAndRead(title, QStringLiteral("open C:\\PKI\\leaf.pem: The system cannot find the file "
                                        "specified."));
  EXPECT_EQ(plain.role, QAccessible::AlertMessage);
  EXPECT_EQ(plain.name.toStdString(), title.toStdString());
  ASSERT_EQ(plain.labels.size(), 1);
  EXPECT_EQ(plain.labels.first().toStdString(),
            "open C:\\PKI\\leaf.pem: The system cannot find the file specified.");

  const SeenBox bidi = showAndRead(title, QStringLiteral("open C:\\invoice\u202Egpj.p12: x"));
  ASSERT_EQ(bidi.labels.size(), 1);
  EXPECT_EQ(bidi.labels.first().toStdString(), "open C:\\invoice<U+202E>gpj.p12: x");
}

}  // namespace
