#include "path_drop.h"

#include <QDropEvent>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <string_view>

#include "convert.h"
#include "message_box.h"

namespace {

const char kNameTitle[] = "File name not supported";
const char kNameText[] =
    "pfxpack opens only files whose names are UTF-8 text, and this name is not (its other "
    "bytes are shown as \\xNN):\n%1\nRename the file to a UTF-8 name, for example with convmv, "
    "and drop it again.";

// The length of the well-formed UTF-8 form (RFC 3629) at bytes[i], or 0.
int sequenceLength(const QByteArray& bytes, int i) {
  const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
  size_t next = static_cast<size_t>(i);
  return convert::decodeUtf8(text, next) ? static_cast<int>(next) - i : 0;
}

bool isUtf8(const QByteArray& bytes) {
  for (int i = 0; i < bytes.size();) {
    const int length = sequenceLength(bytes, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// Takes a drag over the field when it names a local file; everything else
// goes on to the line edit.
class PathDropFilter : public QObject {
 public:
  explicit PathDropFilter(QLineEdit* field) : QObject(field), field_(field) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != field_) {
      return false;
    }
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        return acceptCopy(static_cast<QDropEvent*>(event)).has_value();
      case QEvent::Drop:
        if (const std::optional<DroppedFile> file = acceptCopy(static_cast<QDropEvent*>(event))) {
          if (file->utf8) {
            field_->setText(file->path);
          } else {
            // After the drop: the file manager waits for its end, and a
            // modal box inside the drop would keep it waiting.
            const QString text = QString::fromLatin1(kNameText).arg(withBytesShown(file->name));
            QTimer::singleShot(0, field_, [text] {
              showMessageBox(QMessageBox::Critical, kNameTitle, text);
            });
          }
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  // The dropped file, with the event accepted as a copy. A file manager
  // that is told "move" may delete its file once the drop is done, so a
  // drop that cannot be a copy is left to the line edit.
  static std::optional<DroppedFile> acceptCopy(QDropEvent* event) {
    if (!event->possibleActions().testFlag(Qt::CopyAction)) {
      return std::nullopt;
    }
    std::optional<DroppedFile> file = firstLocalFile(event->mimeData());
    if (!file) {
      return std::nullopt;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return file;
  }

  QLineEdit* field_;
};

}  // namespace

std::optional<DroppedFile> firstLocalFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return std::nullopt;
  }
  const QList<QUrl> urls = data->urls();
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) {
      // toLocalFile() decodes the percent-encoded bytes as UTF-8 and puts
      // U+FFFD for what is not: read the bytes themselves.
      DroppedFile file;
      file.name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
      file.utf8 = isUtf8(file.name);
      if (file.utf8) {
        file.path = url.toLocalFile();
      }
      return file;
    }
  }
  return std::nullopt;
}

QString withBytesShown(const QByteArray& bytes) {
  QString shown;
  for (int i = 0; i < bytes.size();) {
    const int length = sequenceLength(bytes, i);
    if (length > 0) {
      shown += QString::fromUtf8(bytes.constData() + i, length);
      i += length;
    } else {
      shown += QStringLiteral("\\x") +
               QString::number(static_cast<uint8_t>(bytes.at(i)), 16).toUpper().rightJustified(
                   2, QLatin1Char('0'));
      ++i;
    }
  }
  return shown;
}

void acceptFileDrops(QLineEdit* field) { field->installEventFilter(new PathDropFilter(field)); }
