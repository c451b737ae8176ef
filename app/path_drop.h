// Files dropped on a path field: a file manager's drop names the file by
// URL (text/uri-list, with the same URLs as text/plain), and the field
// would insert that text ("file:///home/user/cert.pem"), which is no path.
#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QMimeData;
QT_END_NAMESPACE

// The local path of the first local file among data's URLs, or an empty
// string when it names none (no URLs, or only remote ones).
QString firstLocalFile(const QMimeData* data);

// Makes a drop that names a local file replace the whole text of field with
// that file's path (the first one of several). Any other drop keeps the line
// edit's own behaviour: its text is inserted where it is dropped. The filter
// that does it belongs to field.
void acceptFileDrops(QLineEdit* field);
