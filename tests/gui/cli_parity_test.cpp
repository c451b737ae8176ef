// The window and pfxpack-cli write the very same bytes for the same inputs,
// password and salts. This program and the test build of pfxpack-cli both
// take their random bytes from fixed_random.cpp, so both draw the same
// salts; the window is driven through its real dialogs.
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "fixed_random.h"
#include "modal_driver.h"
#include "window_fixture.h"

namespace {

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

class CliParityTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(files_.ok(), qPrintable(files_.error())); }
  void sameBytes_data();
  void sameBytes();

 private:
  PemFiles files_;
};

void CliParityTest::sameBytes_data() {
  QTest::addColumn<bool>("withCa");
  QTest::addColumn<QString>("password");
  // clang-format off
  QTest::newRow("CA file, non-ASCII password") << true << QStringLiteral("p\u00E4ssw\u00F6rd \u20AC");
  // The window takes a CA file without blocks for no chain; the command
  // line leaves --ca out.
  QTest::newRow("no CA certificate") << false << QStringLiteral("renewal");
  QTest::newRow("empty password") << true << QString();
  // clang-format on
}

void CliParityTest::sameBytes() {
  QFETCH(bool, withCa);
  QFETCH(QString, password);
  const QString tag = QString::fromLatin1(QTest::currentDataTag());
  const QString windowOut = files_.path(tag + " window.p12");
  const QString cliOut = files_.path(tag + " cli.p12");
  const QString emptyCa = files_.path(QStringLiteral("empty-ca.pem"));
  const QString passwordFile = files_.path(QStringLiteral("password"));
  QVERIFY(writeBytes(emptyCa, QByteArray()));
  // CR LF, as a file written on Windows ends its line.
  QVERIFY(writeBytes(passwordFile, password.toUtf8() + "\r\n"));

  TestWindow ui;
  ui.setPaths(files_.cert(), files_.key(), withCa ? files_.ca() : emptyCa, windowOut);
  ModalDriver driver;
  driver.then(typeAndAccept(password));
  driver.then(typeAndAccept(password));
  driver.then(pressOk());
  restartFixedRandom();
  driver.run([&] { QTest::mouseClick(ui.children.convert_button, Qt::LeftButton); });
  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QCOMPARE(driver.seen().last().title, QStringLiteral("PKCS#12 export completed"));

  QStringList args = {"--cert", files_.cert(), "--key",           files_.key(),
                      "--out",  cliOut,        "--password-file", passwordFile};
  if (withCa) {
    args << "--ca" << files_.ca();
  }
  QProcess cli;
  cli.start(QStringLiteral(PFXPACK_CLI_FIXED_RANDOM), args);
  QVERIFY(cli.waitForFinished(60000));
  QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
  QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), QString());
  QCOMPARE(cli.exitCode(), 0);

  const QByteArray fromWindow = contentsOf(windowOut);
  QVERIFY(!fromWindow.isEmpty());
  QVERIFY(!readPkcs12(windowOut, password).isEmpty());
  QCOMPARE(contentsOf(cliOut).toHex(), fromWindow.toHex());
}

QTEST_MAIN(CliParityTest)
#include "cli_parity_test.moc"
