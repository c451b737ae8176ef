#include "main_window.h"

#include <QByteArray>
#include <QDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <limits>
#include <string>

#include "busy_cursor.h"
#include "convert.h"
#include "field_path.h"
#include "message_box.h"
#include "path_drop.h"
#include "revision.h"

namespace {

// Texts the operator sees, character for character.
const char kCertLabel[] = "Certificate";
const char kPrivKeyLabel[] = "Private Key";
const char kCaCertLabel[] = "CA Certificate(s)";
const char kP12Label[] = "PKCS#12";
const char kRevisionPrefix[] = "Revision: ";
const char kCertButton[] = "Select Certificate";
const char kPrivKeyButton[] = "Select Private Key";
const char kCaCertButton[] = "Select CA Certificate";
const char kP12Button[] = "Select output file";
const char kConvertButton[] = "Export PKCS#12";

const char kPasswordTitle[] = "PKCS#12 password";
const char kPasswordLabel[] =
    "Please insert a password for the PKCS#12 file\n"
    "If the private key is encrypted, please insert it's password";
const char kConfirmLabel[] = "Please confirm the password for the PKCS#12 file";

const char kPathTitle[] = "File path not set";
const char kPathText[] = "Please set all file paths before pressing the \"Export\" button";
const char kMismatchTitle[] = "Invalid password";
const char kMismatchText[] = "The passwords do not match!";
const char kCompletedTitle[] = "PKCS#12 export completed";
const char kCompletedText[] = "The PKCS#12 file has been generated and saved at ";
const char kFailedTitle[] = "Failed to generate PKCS#12";
// Shown when something other than a std::exception leaves the conversion.
const char kUnknownFailure[] = "the conversion failed for an unknown reason";

QString noticeText() { return QStringLiteral("Copyright \u00A9 2026 The pfxpack authors"); }

// Asks for one password; ok comes back false when the dialog was cancelled.
// The dialog is the one QInputDialog::getText would show, made here so that
// its line edit takes a password of any length: a QLineEdit cuts what is
// typed or pasted at 32,767 characters by default, without a word, and the
// file would be protected by the first 32,767.
QString askPassword(const QString& label, bool* ok) {
  QInputDialog dialog(nullptr, Qt::WindowFlags());
  dialog.setWindowTitle(kPasswordTitle);
  dialog.setLabelText(label);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setTextValue(QString());
  dialog.setInputMethodHints(Qt::ImhNone);
  for (QLineEdit* const edit : dialog.findChildren<QLineEdit*>()) {
    edit->setMaxLength(std::numeric_limits<int>::max());
  }
  *ok = dialog.exec() == QDialog::Accepted;
  return *ok ? dialog.textValue() : QString();
}

// Overwrite a secret's characters in place before its buffer is released.
void wipe(QString& text) {
  if (!text.isEmpty()) {
    convert::secureWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}
void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) {
    convert::secureWipe(bytes.data(), static_cast<size_t>(bytes.size()));
  }
  bytes.clear();
}
void wipe(std::string& bytes) {
  convert::secureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

// Wipes a secret on every way out of the scope that holds it.
template <class Secret>
class WipeOnExit {
 public:
  explicit WipeOnExit(Secret& secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Secret& secret_;
};

}  // namespace

void window_children::createUI(QWidget* window) {
  auto* const grid = new QGridLayout(window);

  const auto addLabel = [&](const QString& text, int row, int column, Qt::Alignment alignment) {
    auto* const label = new QLabel(text, window, Qt::WindowFlags());
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, row, column, alignment);
    return label;
  };
  QLabel* const certLabel = addLabel(kCertLabel, 0, 0, Qt::Alignment());
  QLabel* const privKeyLabel = addLabel(kPrivKeyLabel, 1, 0, Qt::Alignment());
  QLabel* const caCertLabel = addLabel(kCaCertLabel, 2, 0, Qt::Alignment());
  QLabel* const p12Label = addLabel(kP12Label, 3, 0, Qt::Alignment());
  addLabel(noticeText(), 5, 1, Qt::AlignHCenter);
  addLabel(QString(kRevisionPrefix) + kSourceRevision, 5, 2, Qt::Alignment());

  // Qt chains keyboard focus in creation order, so these two groups are
  // made after all labels and in this order.
  cert_path = new QLineEdit(window);
  priv_key_path = new QLineEdit(window);
  ca_cert_path = new QLineEdit(window);
  p12_path = new QLineEdit(window);
  grid->addWidget(cert_path, 0, 1, Qt::Alignment());
  grid->addWidget(priv_key_path, 1, 1, Qt::Alignment());
  grid->addWidget(ca_cert_path, 2, 1, Qt::Alignment());
  grid->addWidget(p12_path, 3, 1, Qt::Alignment());
  // Each label is its field's buddy: screen readers name the field by it.
  // The label texts carry no "&", so no shortcut comes with it.
  certLabel->setBuddy(cert_path);
  privKeyLabel->setBuddy(priv_key_path);
  caCertLabel->setBuddy(ca_cert_path);
  p12Label->setBuddy(p12_path);
  for (QLineEdit* const field : {cert_path, priv_key_path, ca_cert_path, p12_path}) {
    acceptFileDrops(field);
  }

  cert_button = new QPushButton(kCertButton, window);
  priv_key_button = new QPushButton(kPrivKeyButton, window);
  ca_cert_button = new QPushButton(kCaCertButton, window);
  p12_button = new QPushButton(kP12Button, window);
  convert_button = new QPushButton(kConvertButton, window);
  grid->addWidget(cert_button, 0, 2, Qt::Alignment());
  grid->addWidget(priv_key_button, 1, 2, Qt::Alignment());
  grid->addWidget(ca_cert_button, 2, 2, Qt::Alignment());
  grid->addWidget(p12_button, 3, 2, Qt::Alignment());
  grid->addWidget(convert_button, 4, 1, Qt::Alignment());
}

void window_children::connectSignals() {
  // Each button is also the context object: the connection lives as long
  // as the button. The clicked(bool) argument is of no use to any handler.
  QObject::connect(cert_button, &QAbstractButton::clicked, cert_button,
                   [this](bool) { selectCertificate(); });
  QObject::connect(priv_key_button, &QAbstractButton::clicked, priv_key_button,
                   [this](bool) { selectPrivateKey(); });
  QObject::connect(ca_cert_button, &QAbstractButton::clicked, ca_cert_button,
                   [this](bool) { selectCaCertificates(); });
  QObject::connect(p12_button, &QAbstractButton::clicked, p12_button,
                   [this](bool) { selectOutput(); });
  QObject::connect(convert_button, &QAbstractButton::clicked, convert_button,
                   [this](bool) { exportP12(); });
}

void selectFile(QFileDialog::AcceptMode mode, const QString& suffix, QLineEdit* edit) {
  QFileDialog dialog(nullptr, Qt::Dialog);
  dialog.setAcceptMode(mode);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  const QStringList files = dialog.selectedFiles();
  if (!files.isEmpty()) {
    edit->setText(files.first());
  }
}

void window_children::selectCertificate() {
  selectFile(QFileDialog::AcceptOpen, QStringLiteral("pem"), cert_path);
}

void window_children::selectPrivateKey() {
  selectFile(QFileDialog::AcceptOpen, QStringLiteral("pem"), priv_key_path);
}

void window_children::selectCaCertificates() {
  selectFile(QFileDialog::AcceptOpen, QStringLiteral("pem"), ca_cert_path);
}

void window_children::selectOutput() {
  selectFile(QFileDialog::AcceptSave, QStringLiteral("p12"), p12_path);
}

void window_children::exportP12() {
  // Read once, up front: the rest of the command, its texts included,
  // works on these paths.
  const QString cert = pathFromField(cert_path->text());
  const QString key = pathFromField(priv_key_path->text());
  const QString ca = pathFromField(ca_cert_path->text());
  const QString p12 = pathFromField(p12_path->text());
  // A path of blanks counts as set (on POSIX systems blanks make a name);
  // the conversion reports what it makes of it.
  if (cert.isEmpty() || key.isEmpty() || ca.isEmpty() || p12.isEmpty()) {
    showMessageBox(QMessageBox::Critical, kPathTitle, kPathText);
    return;
  }

  bool ok = false;
  QString password = askPassword(kPasswordLabel, &ok);
  const WipeOnExit wipePassword(password);
  if (!ok) {
    return;
  }
  QString confirmation = askPassword(kConfirmLabel, &ok);
  const WipeOnExit wipeConfirmation(confirmation);
  if (!ok) {
    return;
  }

  // Byte-exact: no case folding, trimming or Unicode normalisation.
  QByteArray passwordUtf8 = password.toUtf8();
  const WipeOnExit wipePasswordUtf8(passwordUtf8);
  QByteArray confirmationUtf8 = confirmation.toUtf8();
  const WipeOnExit wipeConfirmationUtf8(confirmationUtf8);
  if (passwordUtf8 != confirmationUtf8) {
    showMessageBox(QMessageBox::Critical, kMismatchTitle, kMismatchText);
    return;
  }

  std::string passwordBytes(passwordUtf8.constData(), static_cast<size_t>(passwordUtf8.size()));
  const WipeOnExit wipePasswordBytes(passwordBytes);
  // Nothing that leaves the conversion may end the process: any failure is
  // the operator's to read.
  try {
    std::string written;
    {
      // The window cannot react while the conversion runs; say so.
      const BusyCursor busy;
      written = convert::convertPEMtoP12(cert.toStdString(), key.toStdString(), ca.toStdString(),
                                         p12.toStdString(), passwordBytes);
    }
    // The file as the system resolved the path: a relative name is found
    // in the working folder, which the operator may not know.
    showMessageBox(QMessageBox::Information, kCompletedTitle,
                   kCompletedText + QString::fromStdString(written));
  } catch (const std::exception& failure) {
    showMessageBox(QMessageBox::Critical, kFailedTitle,
                   withBlanksShown(QString::fromUtf8(failure.what()), {cert, key, ca, p12}));
  } catch (...) {
    showMessageBox(QMessageBox::Critical, kFailedTitle, kUnknownFailure);
  }
}
