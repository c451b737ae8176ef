// What a screen reader hears: each path field is named by the label beside
// it, and each box speaks its message, read through Qt's accessibility
// interface as the AT-SPI bridge (Linux) and the UI Automation bridge
// (Windows) read it.
#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "modal_driver.h"
#include "window_fixture.h"

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void fieldNamedByLabel_data();
  void fieldNamedByLabel();
  void boxSpeaksItsText_data();
  void boxSpeaksItsText();

 private:
  PemFiles files_;
};

void AccessibilityTest::initTestCase() { QVERIFY2(files_.ok(), qPrintable(files_.error())); }

void AccessibilityTest::fieldNamedByLabel_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<QString>("name");
  QTest::newRow("certificate") << 0 << "Certificate";
  QTest::newRow("key") << 1 << "Private Key";
  QTest::newRow("CA") << 2 << "CA Certificate(s)";
  QTest::newRow("output") << 3 << "PKCS#12";
}

void AccessibilityTest::fieldNamedByLabel() {
  QFETCH(int, row);
  QFETCH(QString, name);

  TestWindow ui;
  QLineEdit* const field = ui.fieldAt(row);
  QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(field);
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->role(), QAccessible::EditableText);
  QCOMPARE(accessible->text(QAccessible::Name), name);
  // The name is not the field's text: a path typed in does not rename it.
  field->setText(QStringLiteral("/tmp/x.pem"));
  QCOMPARE(accessible->text(QAccessible::Name), name);

  // The label names the field back, for readers that walk relations.
  const auto labels = accessible->relations(QAccessible::Label);
  QCOMPARE(labels.size(), 1);
  QCOMPARE(labels.first().first->text(QAccessible::Name), name);
}

// Each of the three boxes is an alert with exactly one static text in view
// (an AT-SPI label, a UI Automation Text element), named by the message
// word for word, as the box shows it.
void AccessibilityTest::boxSpeaksItsText_data() {
  QTest::addColumn<QStringList>("paths");
  QTest::addColumn<QString>("confirmation");
  QTest::addColumn<QString>("spoken");
  const QStringList files = {files_.cert(), files_.key(), files_.ca(),
                             files_.path(QStringLiteral("out.p12"))};
  QStringList missing = files;
  missing[0] = QStringLiteral("/nonexistent/invoice\u202Egpj.pem");
  // clang-format off
  QTest::newRow("path box") << QStringList{"", "", "", ""} << ""
      << "Please set all file paths before pressing the \"Export\" button";
  QTest::newRow("mismatch box") << files << "other" << "The passwords do not match!";
  QTest::newRow("failure box") << missing << "secret"
      << "open /nonexistent/invoice<U+202E>gpj.pem: No such file or directory";
  // clang-format on
}

void AccessibilityTest::boxSpeaksItsText() {
  QFETCH(QStringList, paths);
  QFETCH(QString, confirmation);
  QFETCH(QString, spoken);

  TestWindow ui;
  ui.setPaths(paths[0], paths[1], paths[2], paths[3]);
  ModalDriver driver;
  if (!confirmation.isEmpty()) {
    driver.then(typeAndAccept(QStringLiteral("secret")));
    driver.then(typeAndAccept(confirmation));
  }
  driver.then(pressOk());
  driver.run([&] { QTest::mouseClick(ui.children.convert_button, Qt::LeftButton); });
  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  const SeenDialog box = driver.seen().last();
  QCOMPARE(box.className, QStringLiteral("QMessageBox"));
  QCOMPARE(box.accessibleRole, QAccessible::AlertMessage);
  QCOMPARE(box.accessibleLabels, QStringList{spoken});
  QCOMPARE(box.shownText, spoken);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
