// The Export command, driven through its real dialogs and boxes, against
// the real conversion; openssl reads the PKCS#12 files back.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "modal_driver.h"
#include "window_fixture.h"

namespace {

const QString kPasswordTitle = QStringLiteral("PKCS#12 password");
const QString kPasswordLabel = QStringLiteral(
    "Please insert a password for the PKCS#12 file\n"
    "If the private key is encrypted, please insert it's password");
const QString kConfirmLabel = QStringLiteral("Please confirm the password for the PKCS#12 file");
const QString kPathTitle = QStringLiteral("File path not set");
const QString kPathText =
    QStringLiteral("Please set all file paths before pressing the \"Export\" button");
const QString kMismatchTitle = QStringLiteral("Invalid password");
const QString kMismatchText = QStringLiteral("The passwords do not match!");
const QString kCompletedTitle = QStringLiteral("PKCS#12 export completed");
const QString kCompletedText = QStringLiteral("The PKCS#12 file has been generated and saved at ");
const QString kFailedTitle = QStringLiteral("Failed to generate PKCS#12");

// Every box: one OK button, no parent, a fixed-size dialog, its text shown
// as plain text and all of it in view.
bool isBox(const SeenDialog& seen, QMessageBox::Icon icon, const QString& title,
           const QString& text) {
  const bool same = seen.className == QLatin1String("QMessageBox") && seen.icon == icon &&
                    seen.title == title && seen.text == text && seen.plainText &&
                    seen.shownText == text && seen.hiddenText.isEmpty() &&
                    seen.buttons == QMessageBox::StandardButtons(QMessageBox::Ok) &&
                    !seen.hasParent && seen.flags.testFlag(Qt::Dialog) &&
                    seen.flags.testFlag(Qt::MSWindowsFixedSizeDialogHint);
  if (!same) {
    qWarning("box: %s icon %d \"%s\" \"%s\" buttons %#x parent %d flags %#x",
             qPrintable(seen.className), int(seen.icon), qPrintable(seen.title),
             qPrintable(seen.text), unsigned(seen.buttons), int(seen.hasParent),
             unsigned(seen.flags));
  }
  return same;
}

QByteArray pemText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool isPasswordDialog(const SeenDialog& seen, const QString& label) {
  return seen.className == QLatin1String("QInputDialog") && seen.title == kPasswordTitle &&
         seen.text == label && seen.echoMode == QLineEdit::Password && seen.initialText.isEmpty() &&
         seen.inputMethodHints == Qt::ImhNone && !seen.hasParent;
}

// Pastes text into the input dialog's line edit (Ctrl+V) and presses OK.
ModalDriver::Step pasteAndAccept(const QString& text) {
  return [text](QWidget* dialog) {
    auto* const edit = dialog->findChild<QLineEdit*>();
    if (edit == nullptr) {
      qWarning("no line edit to paste into");
      return;
    }
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    typeAndAccept(QString())(dialog);
  };
}

// Whether Python's cryptography opens the PKCS#12 file at path with
// password; readPkcs12 cannot tell, as openssl cuts a password read from
// its standard input short.
bool pythonOpens(const QString& path, const QString& password) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys\n"
                               "from cryptography.hazmat.primitives.serialization import pkcs12\n"
                               "key, cert, cas = pkcs12.load_key_and_certificates(\n"
                               "    open(sys.argv[1], 'rb').read(), sys.stdin.buffer.read())\n"
                               "sys.exit(0 if key is not None and cert is not None else 1)\n"),
                path});
  if (!python.waitForStarted()) {
    return false;
  }
  python.write(password.toUtf8());
  python.closeWriteChannel();
  return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
         python.exitCode() == 0;
}

// Presses Export with the given answers queued and checks that every answer
// was used and no other dialog came.
#define EXPORT_WITH(ui, driver)                                                             \
  do {                                                                                      \
    (driver).run([&] { QTest::mouseClick((ui).children.convert_button, Qt::LeftButton); }); \
    QVERIFY2((driver).problems().isEmpty(), qPrintable((driver).problems().join('\n')));    \
    QCOMPARE((driver).stepsLeft(), 0);                                                      \
  } while (false)

}  // namespace

class ExportTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void pathNotSet_data();
  void pathNotSet();
  void cancelled_data();
  void cancelled();
  void passwordsDiffer_data();
  void passwordsDiffer();
  void exported_data();
  void exported();
  void failed_data();
  void failed();
  void retryAfterCorrectingField();
  void relativeOutputIsNamedInFull();
  void lineEndsAroundPathsDropped();
  void longPasswordTakenWhole();

 private:
  // An output path of the current test row alone, so that a file left by
  // one row cannot pass or fail another.
  QString rowOutput() const {
    return files_.path(
        QStringLiteral("%1 %2.p12").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
  }

  PemFiles files_;
};

void ExportTest::initTestCase() { QVERIFY2(files_.ok(), qPrintable(files_.error())); }

// One path box at the first empty field, however many are empty, and no
// password dialog after it.
void ExportTest::pathNotSet_data() {
  QTest::addColumn<QStringList>("paths");
  const QString cert = files_.cert();
  const QString key = files_.key();
  const QString ca = files_.ca();
  const QString out = files_.path(QStringLiteral("never.p12"));
  // clang-format off
  QTest::newRow("all empty") << QStringList{"", "", "", ""};
  QTest::newRow("certificate empty") << QStringList{"", key, ca, out};
  QTest::newRow("key empty") << QStringList{cert, "", ca, out};
  QTest::newRow("CA empty") << QStringList{cert, key, "", out};
  QTest::newRow("output empty") << QStringList{cert, key, ca, ""};
  QTest::newRow("only output set") << QStringList{"", "", "", out};
  // clang-format on
}

void ExportTest::pathNotSet() {
  QFETCH(QStringList, paths);

  TestWindow ui;
  ui.setPaths(paths[0], paths[1], paths[2], paths[3]);
  ModalDriver driver;
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);

  QCOMPARE(driver.seen().size(), 1);
  QVERIFY(isBox(driver.seen()[0], QMessageBox::Critical, kPathTitle, kPathText));
  QCOMPARE(ui.paths(), paths);
  QVERIFY(!QFile::exists(files_.path(QStringLiteral("never.p12"))));
}

// A cancelled password dialog ends the command: no further dialog, no box.
void ExportTest::cancelled_data() {
  QTest::addColumn<bool>("cancelFirst");
  // clang-format off
  QTest::newRow("first dialog") << true;
  QTest::newRow("confirmation") << false;
  // clang-format on
}

void ExportTest::cancelled() {
  QFETCH(bool, cancelFirst);

  TestWindow ui;
  const QString out = rowOutput();
  ui.setPaths(files_.cert(), files_.key(), files_.ca(), out);
  ModalDriver driver;
  if (!cancelFirst) {
    driver.then(typeAndAccept(QStringLiteral("secret")));
  }
  driver.then(pressCancel());
  EXPORT_WITH(ui, driver);

  QCOMPARE(driver.seen().size(), cancelFirst ? 1 : 2);
  QVERIFY(isPasswordDialog(driver.seen()[0], kPasswordLabel));
  if (!cancelFirst) {
    QVERIFY(isPasswordDialog(driver.seen()[1], kConfirmLabel));
  }
  QVERIFY(!QFile::exists(out));
}

// Byte-exact comparison: no case folding, trimming or normalisation.
void ExportTest::passwordsDiffer_data() {
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("confirmation");
  // clang-format off
  QTest::newRow("letter case") << "Secret" << "secret";
  QTest::newRow("trailing blank") << "secret" << "secret ";
  QTest::newRow("empty and blank") << "" << " ";
  QTest::newRow("composed and decomposed")
      << QStringLiteral("caf\u00E9") << QStringLiteral("cafe\u0301");
  // clang-format on
}

void ExportTest::passwordsDiffer() {
  QFETCH(QString, password);
  QFETCH(QString, confirmation);

  TestWindow ui;
  const QString out = rowOutput();
  ui.setPaths(files_.cert(), files_.key(), files_.ca(), out);
  ModalDriver driver;
  driver.then(typeAndAccept(password));
  driver.then(typeAndAccept(confirmation));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);

  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(isPasswordDialog(driver.seen()[0], kPasswordLabel));
  QVERIFY(isPasswordDialog(driver.seen()[1], kConfirmLabel));
  QVERIFY(isBox(driver.seen()[2], QMessageBox::Critical, kMismatchTitle, kMismatchText));
  QVERIFY(!QFile::exists(out));
}

// The password typed reaches the file: openssl opens it with that password
// and refuses it with any other.
void ExportTest::exported_data() {
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("outputName");
  // clang-format off
  QTest::newRow("ASCII password") << "correct horse" << "ascii.p12";
  QTest::newRow("empty password") << "" << "empty.p12";
  QTest::newRow("non-ASCII password") << QStringLiteral("p\u00E4ss \u20AC") << "non-ascii.p12";
  QTest::newRow("non-ASCII output path") << "secret" << QStringLiteral("r\u00E9sultat 1.p12");
  // clang-format on
}

void ExportTest::exported() {
  QFETCH(QString, password);
  QFETCH(QString, outputName);

  TestWindow ui;
  const QString out = files_.path(outputName);
  const QStringList paths = {files_.cert(), files_.key(), files_.ca(), out};
  ui.setPaths(paths[0], paths[1], paths[2], paths[3]);
  ModalDriver driver;
  driver.then(typeAndAccept(password));
  driver.then(typeAndAccept(password));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);

  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(isPasswordDialog(driver.seen()[0], kPasswordLabel));
  QVERIFY(isPasswordDialog(driver.seen()[1], kConfirmLabel));
  QVERIFY(isBox(driver.seen()[2], QMessageBox::Information, kCompletedTitle, kCompletedText + out));
  QCOMPARE(ui.paths(), paths);

  QVERIFY(readPkcs12(out, password).contains("-----BEGIN PRIVATE KEY-----"));
  QVERIFY(readPkcs12(out, password + QLatin1Char('x')).isEmpty());
  // Each field went to its own argument: the leaf is the certificate that
  // goes with the key, the CA file's certificate is a CA certificate.
  const QByteArray leaf = pemText(files_.cert());
  const QByteArray ca = pemText(files_.ca());
  QVERIFY(!leaf.isEmpty() && !ca.isEmpty());
  const QByteArray keyCerts = readPkcs12(out, password, {"-nokeys", "-clcerts"});
  QVERIFY(keyCerts.contains(leaf));
  QVERIFY(!keyCerts.contains(ca));
  QVERIFY(readPkcs12(out, password, {"-nokeys", "-cacerts"}).contains(ca));
}

// The failure box carries the conversion's text verbatim; a field of blanks
// counts as set and reaches the conversion unchanged.
void ExportTest::failed_data() {
  QTest::addColumn<int>("broken");  // index of the field replaced by path, or -1
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("text");
  const QString missing = files_.path(QStringLiteral("missing.pem"));
  const QString noFolder = files_.path(QStringLiteral("no/such/folder/out.p12"));
  const QString enoent = QStringLiteral("open %1: No such file or directory");
  // clang-format off
  QTest::newRow("certificate missing") << 0 << missing << "secret" << enoent.arg(missing);
  QTest::newRow("key missing") << 1 << missing << "secret" << enoent.arg(missing);
  QTest::newRow("CA file missing") << 2 << missing << "secret" << enoent.arg(missing);
  // Blanks may begin and end a POSIX file name: they stay, and the box
  // says where they are.
  QTest::newRow("CA field blanks") << 2 << "  " << "secret"
      << enoent.arg("  ") + "\nThe path \"  \" begins and ends with a blank.";
  QTest::newRow("certificate with a leading blank") << 0 << " " + files_.cert() << "secret"
      << enoent.arg(" " + files_.cert()) + "\nThe path \" " + files_.cert() + "\" begins with a blank.";
  // '"' is part of a POSIX file name: a quoted path stays as typed.
  QTest::newRow("CA field quoted") << 2 << '"' + missing + '"' << "secret"
                                   << enoent.arg('"' + missing + '"');
  QTest::newRow("output folder missing") << 3 << noFolder << "secret" << enoent.arg(noFolder);
  // PKCS#12 passwords are BMPStrings: U+1F511 has no UCS-2 form.
  QTest::newRow("password outside the BMP")
      << -1 << "" << QStringLiteral("key \U0001F511")
      << "pkcs12: string contains characters that cannot be encoded in UCS-2";
  // clang-format on
}

void ExportTest::failed() {
  QFETCH(int, broken);
  QFETCH(QString, path);
  QFETCH(QString, password);
  QFETCH(QString, text);

  TestWindow ui;
  const QString out = rowOutput();
  QStringList paths = {files_.cert(), files_.key(), files_.ca(), out};
  if (broken >= 0) {
    paths[broken] = path;
  }
  ui.setPaths(paths[0], paths[1], paths[2], paths[3]);
  ModalDriver driver;
  driver.then(typeAndAccept(password));
  driver.then(typeAndAccept(password));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);

  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(isBox(driver.seen()[2], QMessageBox::Critical, kFailedTitle, text));
  QCOMPARE(ui.paths(), paths);
  QVERIFY(!QFile::exists(out));
}

// After a failure the window stays usable: correcting the field and pressing
// Export again runs the whole command again, password dialogs included.
void ExportTest::retryAfterCorrectingField() {
  TestWindow ui;
  const QString out = files_.path(QStringLiteral("retried.p12"));
  const QString missing = files_.path(QStringLiteral("missing.pem"));
  ui.setPaths(missing, files_.key(), files_.ca(), out);
  ModalDriver failing;
  failing.then(typeAndAccept(QStringLiteral("first")));
  failing.then(typeAndAccept(QStringLiteral("first")));
  failing.then(pressOk());
  EXPORT_WITH(ui, failing);
  QCOMPARE(failing.seen().size(), 3);
  QCOMPARE(failing.seen()[2].title, kFailedTitle);

  ui.children.cert_path->setText(files_.cert());
  ModalDriver retrying;
  retrying.then(typeAndAccept(QStringLiteral("second")));
  retrying.then(typeAndAccept(QStringLiteral("second")));
  retrying.then(pressOk());
  EXPORT_WITH(ui, retrying);
  QCOMPARE(retrying.seen().size(), 3);
  QVERIFY(isPasswordDialog(retrying.seen()[0], kPasswordLabel));
  QVERIFY(
      isBox(retrying.seen()[2], QMessageBox::Information, kCompletedTitle, kCompletedText + out));
  QVERIFY(!readPkcs12(out, QStringLiteral("second")).isEmpty());
}

// An output given as a bare name is written in the working folder (here
// reached through a link), and the completion box names that file in
// full, so that the operator can find it. Before, it said "saved at
// site.p12".
void ExportTest::relativeOutputIsNamedInFull() {
  QVERIFY(QDir(files_.path(QString())).mkdir(QStringLiteral("work")));
  QVERIFY(QFile::link(files_.path(QStringLiteral("work")), files_.path(QStringLiteral("link"))));
  const QString saved = QDir::currentPath();
  QVERIFY(QDir::setCurrent(files_.path(QStringLiteral("link"))));
  TestWindow ui;
  ui.setPaths(files_.cert(), files_.key(), files_.ca(), QStringLiteral("site.p12"));
  ModalDriver driver;
  driver.then(typeAndAccept(QStringLiteral("pw")));
  driver.then(typeAndAccept(QStringLiteral("pw")));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);
  QDir::setCurrent(saved);

  const QString written =
      QFileInfo(files_.path(QStringLiteral("work/site.p12"))).canonicalFilePath();
  QVERIFY(!written.isEmpty());
  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(
      isBox(driver.seen()[2], QMessageBox::Information, kCompletedTitle, kCompletedText + written));
}

// Paths pasted with the line end they were copied with (a line of a text
// editor, "echo path | xclip") name the files without it; the fields keep
// what was pasted.
void ExportTest::lineEndsAroundPathsDropped() {
  TestWindow ui;
  const QString out = files_.path(QStringLiteral("pasted.p12"));
  const QStringList pasted = {files_.cert() + "\n", files_.key() + "\r\n", "\n" + files_.ca(),
                              out + "\r\n"};
  ui.setPaths(pasted[0], pasted[1], pasted[2], pasted[3]);
  ModalDriver driver;
  driver.then(typeAndAccept(QStringLiteral("secret")));
  driver.then(typeAndAccept(QStringLiteral("secret")));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);
  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(isBox(driver.seen()[2], QMessageBox::Information, kCompletedTitle, kCompletedText + out));
  QCOMPARE(ui.paths(), pasted);
  QVERIFY(readPkcs12(out, QStringLiteral("secret")).contains("-----BEGIN PRIVATE KEY-----"));
}

// A password longer than a line edit's default limit of 32,767 characters,
// pasted into both dialogs, protects the file whole, not its first 32,767
// characters.
void ExportTest::longPasswordTakenWhole() {
  QString password;
  while (password.size() < 40000) {
    password += QStringLiteral("p\u00E4ss-%1 ").arg(password.size());
  }
  TestWindow ui;
  const QString out = files_.path(QStringLiteral("long password.p12"));
  ui.setPaths(files_.cert(), files_.key(), files_.ca(), out);
  ModalDriver driver;
  driver.then(pasteAndAccept(password));
  driver.then(pasteAndAccept(password));
  driver.then(pressOk());
  EXPORT_WITH(ui, driver);
  QCOMPARE(driver.seen().size(), 3);
  QVERIFY(isBox(driver.seen()[2], QMessageBox::Information, kCompletedTitle, kCompletedText + out));
  QVERIFY(pythonOpens(out, password));
  QVERIFY(!pythonOpens(out, password.left(32767)));
}

QTEST_MAIN(ExportTest)
#include "export_test.moc"
