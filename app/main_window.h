// The main window: four path fields, their file pickers and the Export
// command that turns three PEM files into one PKCS#12 file.
#pragma once

#include <QFileDialog>
#include <QString>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QPushButton;
class QWidget;
QT_END_NAMESPACE

// The window's children that the handlers need. The pointers do not own:
// every widget belongs to the main window through Qt's parent-child tree,
// and the record must live as long as that window (the whole process).
struct window_children {
  QLineEdit* cert_path = nullptr;
  QLineEdit* priv_key_path = nullptr;
  QLineEdit* ca_cert_path = nullptr;
  QLineEdit* p12_path = nullptr;
  QPushButton* cert_button = nullptr;
  QPushButton* priv_key_button = nullptr;
  QPushButton* ca_cert_button = nullptr;
  QPushButton* p12_button = nullptr;
  QPushButton* convert_button = nullptr;

  // Builds the grid of labels, path fields and buttons inside window (a
  // top-level QWidget without a layout) and fills every field above. The
  // creation order is the keyboard focus order: the four path fields top to
  // bottom, the four select buttons, then Export. Each field label is the
  // buddy of its field (the field's accessible name), and each path field
  // takes a dropped file's path (path_drop.h).
  void createUI(QWidget* window);

  // Connects the clicked signal of the five buttons to their handlers.
  // Call once, after createUI.
  void connectSignals();

  // Select handlers: one file dialog each, the chosen path into the field.
  void selectCertificate();
  void selectPrivateKey();
  void selectCaCertificates();
  void selectOutput();

  // The Export command: checks that all four paths are set, asks for the
  // password twice, runs the conversion and reports the outcome in a box.
  // Never throws; the password is wiped before it returns.
  void exportP12();
};

// Runs one modal file dialog with the given accept mode and default suffix
// (without a dot); if it is accepted, the chosen path replaces the text of
// edit, else edit keeps its text.
void selectFile(QFileDialog::AcceptMode mode, const QString& suffix, QLineEdit* edit);
