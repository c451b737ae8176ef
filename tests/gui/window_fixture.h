// The real main window for a test, and the openssl command line as the
// independent peer that makes the PEM inputs and reads the PKCS#12 back.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include "main_window.h"

QT_BEGIN_NAMESPACE
class QLineEdit;
QT_END_NAMESPACE

// A shown main window built exactly as the program builds it.
struct TestWindow {
  TestWindow();
  QWidget window{nullptr, Qt::WindowFlags()};
  window_children children;

  // The four path fields at once: certificate, key, CA file, output.
  void setPaths(const QString& cert, const QString& key, const QString& ca, const QString& p12);
  QStringList paths() const;
  // The path field of grid row 0 to 3: certificate, key, CA file, output.
  QLineEdit* fieldAt(int row) const;
};

// A leaf certificate with its key and one CA certificate, made fresh by
// openssl in a temporary folder that also receives the outputs.
class PemFiles {
 public:
  PemFiles();
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }

  QString cert() const { return dir_.filePath(QStringLiteral("leaf.pem")); }
  QString key() const { return dir_.filePath(QStringLiteral("leaf.key")); }
  QString ca() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString error_;
};

// Runs openssl with args and input on stdin; returns its exit status (-1
// if it did not run) and what it printed on stdout and stderr in output.
int runOpenssl(const QStringList& args, const QByteArray& input, QByteArray* output = nullptr);

// Reads the PKCS#12 file at path with password (UTF-8, given on stdin) and
// returns what `openssl pkcs12 -legacy -nodes` with options prints: by
// default the certificates and the key in PEM. Empty when openssl refuses
// the file or the password.
QByteArray readPkcs12(const QString& path, const QString& password,
                      const QStringList& options = {});
