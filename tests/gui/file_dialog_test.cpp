// The four select buttons and selectFile: one real file dialog each.
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "modal_driver.h"
#include "window_fixture.h"

namespace {

enum class Select { Certificate, PrivateKey, CaCertificates, Output };

QPushButton* button(const window_children& c, Select which) {
  switch (which) {
    case Select::Certificate:
      return c.cert_button;
    case Select::PrivateKey:
      return c.priv_key_button;
    case Select::CaCertificates:
      return c.ca_cert_button;
    case Select::Output:
      return c.p12_button;
  }
  return nullptr;
}

QLineEdit* field(const window_children& c, Select which) {
  switch (which) {
    case Select::Certificate:
      return c.cert_path;
    case Select::PrivateKey:
      return c.priv_key_path;
    case Select::CaCertificates:
      return c.ca_cert_path;
    case Select::Output:
      return c.p12_path;
  }
  return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(Select)

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void accepted_data();
  void accepted();
  void cancelled_data();
  void cancelled();
  void savingOverExistingFileAsksFirst();

 private:
  QTemporaryDir dir_;
};

void FileDialogTest::initTestCase() { QVERIFY(dir_.isValid()); }

// A typed name without a suffix comes back with the button's default
// suffix, and the chosen path replaces the whole text of the field.
void FileDialogTest::accepted_data() {
  QTest::addColumn<Select>("which");
  QTest::addColumn<int>("acceptMode");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("chosen");

  const int open = QFileDialog::AcceptOpen;
  const int save = QFileDialog::AcceptSave;
  // clang-format off
  QTest::newRow("certificate, no suffix") << Select::Certificate << open << "leaf" << "leaf.pem";
  QTest::newRow("key, no suffix") << Select::PrivateKey << open << "key" << "key.pem";
  QTest::newRow("CA, no suffix") << Select::CaCertificates << open << "chain" << "chain.pem";
  QTest::newRow("output, no suffix") << Select::Output << save << "result" << "result.p12";
  QTest::newRow("output, own suffix") << Select::Output << save << "result.pfx" << "result.pfx";
  QTest::newRow("certificate, own suffix")
      << Select::Certificate << open << "leaf.crt" << "leaf.crt";
  // clang-format on
}

void FileDialogTest::accepted() {
  QFETCH(Select, which);
  QFETCH(int, acceptMode);
  QFETCH(QString, typed);
  QFETCH(QString, chosen);

  TestWindow ui;
  QLineEdit* const edit = field(ui.children, which);
  edit->setText(QStringLiteral("/earlier/text"));
  ModalDriver driver;
  driver.then(chooseFile(dir_.filePath(typed)));
  driver.run([&] { QTest::mouseClick(button(ui.children, which), Qt::LeftButton); });

  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QCOMPARE(driver.stepsLeft(), 0);
  QCOMPARE(driver.seen().size(), 1);
  const SeenDialog& dialog = driver.seen().first();
  QCOMPARE(dialog.className, QStringLiteral("QFileDialog"));
  QVERIFY(!dialog.hasParent);
  QVERIFY(dialog.flags.testFlag(Qt::Dialog));
  QCOMPARE(int(dialog.acceptMode), acceptMode);
  QCOMPARE(edit->text(), dir_.filePath(chosen));
  // Only the field of the pressed button changes.
  const QStringList others = ui.paths();
  QCOMPARE(others.count(QString()), 3);
}

void FileDialogTest::cancelled_data() {
  QTest::addColumn<Select>("which");
  // clang-format off
  QTest::newRow("certificate") << Select::Certificate;
  QTest::newRow("key") << Select::PrivateKey;
  QTest::newRow("CA") << Select::CaCertificates;
  QTest::newRow("output") << Select::Output;
  // clang-format on
}

void FileDialogTest::cancelled() {
  QFETCH(Select, which);

  TestWindow ui;
  QLineEdit* const edit = field(ui.children, which);
  edit->setText(QStringLiteral(" kept as it was "));
  ModalDriver driver;
  // A name typed and then cancelled must not reach the field either.
  driver.then([this](QWidget* dialog) {
    auto* const name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    typeText(name, dir_.filePath(QStringLiteral("typed")));
    pressCancel()(dialog);
  });
  driver.run([&] { QTest::mouseClick(button(ui.children, which), Qt::LeftButton); });

  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QCOMPARE(driver.stepsLeft(), 0);
  QCOMPARE(driver.seen().size(), 1);
  QCOMPARE(edit->text(), QStringLiteral(" kept as it was "));
}

// The toolkit's own overwrite question stays on (no option is set): the
// field changes only once the operator agrees.
void FileDialogTest::savingOverExistingFileAsksFirst() {
  const QString existing = dir_.filePath(QStringLiteral("existing.p12"));
  QFile file(existing);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();

  TestWindow ui;
  ModalDriver driver;
  driver.then(chooseFile(existing));
  driver.then([](QWidget* box) {
    auto* const question = qobject_cast<QMessageBox*>(box);
    QVERIFY(question != nullptr);
    QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
  });
  driver.run([&] { QTest::mouseClick(ui.children.p12_button, Qt::LeftButton); });

  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QCOMPARE(driver.stepsLeft(), 0);
  QCOMPARE(driver.seen().size(), 2);
  QCOMPARE(ui.children.p12_path->text(), existing);
}

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
