// What a screen reader hears: each path field is named by the label beside
// it, read through Qt's accessibility interface as an AT-SPI bridge reads it.
#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include "window_fixture.h"

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void fieldNamedByLabel_data();
  void fieldNamedByLabel();
};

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

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
