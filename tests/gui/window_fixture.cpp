/*
 * Sets up what the GUI tests share: a shown main window, and PEM files made by the openssl command
 * line. The PemFiles constructor and readPkcs12 both go through runOpenssl, which waits for the
 * process to end and folds its error output into the result. Failures come back as values, an exit
 * status, error() or an empty array, so a test has to check them itself.
 */
#include "window_fixture.h"

#include <QLineEdit>
#include <QProcess>

TestWindow::TestWindow() {
  children.createUI(&window);
  children.connectSignals();
  window.show();
}

void TestWindow::setPaths(const QString& cert, const QString& key, const QString& ca,
                          const QString& p12) {
  children.cert_path->setText(cert);
  children.priv_key_path->setText(key);
  children.ca_cert_path->setText(ca);
  children.p12_path->setText(p12);
}

QStringList TestWindow::paths() const {
  return {children.cert_path->text(), children.priv_key_path->text(), children.ca_cert_path->text(),
          children.p12_path->text()};
}

QLineEdit* TestWindow::fieldAt(int row) const {
  const QList<QLineEdit*> fields = {children.cert_path, children.priv_key_path,
                                    children.ca_cert_path, children.p12_path};
  // value() gives a null pointer for a row outside 0 to 3 instead of asserting.
  return fields.value(row);
}

int runOpenssl(const QStringList& args, const QByteArray& input, QByteArray* output) {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"), args);
  if (!openssl.waitForStarted()) {
    return -1;
  }
  openssl.write(input);
  // Signals end of input; a command that reads stdin to its end would otherwise wait until the
  // time-out.
  openssl.closeWriteChannel();
  // Running for over 60 s or crashing gives -1 and leaves output untouched. A normal exit with an
  // error status still fills it, so callers can show the message.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit) {
    return -1;
  }
  if (output != nullptr) {
    *output = openssl.readAll();
  }
  return openssl.exitCode();
}

PemFiles::PemFiles() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return;
  }
  // A CA, and a leaf it issued: what an operator would have at hand.
  const QString caKey = dir_.filePath(QStringLiteral("ca.key"));
  const QString request = dir_.filePath(QStringLiteral("leaf.csr"));
  // -nodes writes the keys unencrypted, so openssl asks for no passphrase.
  const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes")};
  // Order matters: the last command signs the request from the second with the certificate and key
  // from the first.
  const QList<QStringList> commands = {
      QStringList{"req", "-x509", "-subj", "/CN=pfxpack test CA", "-days", "2", "-keyout", caKey,
                  "-out", ca()} +
          ecKey,
      QStringList{"req", "-new", "-subj", "/CN=pfxpack test leaf", "-keyout", key(), "-out",
                  request} +
          ecKey,
      QStringList{"x509", "-req", "-in", request, "-CA", ca(), "-CAkey", caKey, "-days", "2",
                  "-out", cert()},
  };
  for (const QStringList& args : commands) {
    QByteArray output;
    // The first failure ends the setup, since later commands need the earlier files; ok() is then
    // false.
    if (runOpenssl(args, QByteArray(), &output) != 0) {
      error_ = QStringLiteral("openssl %1: %2").arg(args.join(' '), QString::fromUtf8(output));
      return;
    }
  }
}

QByteArray readPkcs12(const QString& path, const QString& password, const QStringList& options) {
  QByteArray output;
  const QStringList args =
      QStringList{"pkcs12", "-legacy", "-nodes", "-in", path, "-passin", "stdin"} + options;
  // openssl takes the first line of stdin as the password, hence the added newline; an empty
  // password is sent as an empty line.
  const int status = runOpenssl(args, password.toUtf8() + '\n', &output);
  // On failure the output holds error text, which must not be taken for PEM.
  return status == 0 ? output : QByteArray();
}
