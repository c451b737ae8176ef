// Files dropped on a path field: a file manager's drop names the file by
// URL (text/uri-list, with the same URLs as text/plain), and the field
// would insert that text ("file:///home/user/cert.pem"), which is no path.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QMimeData;
QT_END_NAMESPACE

// The first local file among a drop's URLs. Its name is taken as UTF-8,
// as Qt takes every file name on Linux (and Windows names are UTF-16, which
// converts); a name of other bytes (a file from a Latin-1 zip) has no path
// Qt can hold, and pfxpack cannot open it.
struct DroppedFile {
  QString path;      // the local path, when name is valid UTF-8
  QByteArray name;   // the bytes of the path, as the URL gave them
  bool utf8 = true;  // whether name is valid UTF-8 (RFC 3629)
};

// The first local file among data's URLs, or nothing when it names none
// (no URLs, or only remote ones).
std::optional<DroppedFile> firstLocalFile(const QMimeData* data);

// bytes as text: UTF-8 where they are valid UTF-8, and every other byte
// as "\xNN" (upper-case hexadecimal).
QString withBytesShown(const QByteArray& bytes);

// Makes a drop that names a local file replace the whole text of field with
// that file's path (the first one of several). A file whose name is not
// UTF-8 leaves the field as it is, and a box (after the drop) says that
// such names are not supported. Any other drop keeps the line edit's own
// behaviour: its text is inserted where it is dropped. The filter that
// does it belongs to field.
void acceptFileDrops(QLineEdit* field);
