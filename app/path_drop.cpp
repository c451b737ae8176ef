#include "path_drop.h"

#include <QDropEvent>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QUrl>
#include <optional>

namespace {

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
        if (const std::optional<QString> path = acceptCopy(static_cast<QDropEvent*>(event))) {
          field_->setText(*path);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  // The dropped file's path, with the event accepted as a copy. A file
  // manager that is told "move" may delete its file once the drop is done,
  // so a drop that cannot be a copy is left to the line edit.
  static std::optional<QString> acceptCopy(QDropEvent* event) {
    if (!event->possibleActions().testFlag(Qt::CopyAction)) {
      return std::nullopt;
    }
    QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) {
      return std::nullopt;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return path;
  }

  QLineEdit* field_;
};

}  // namespace

QString firstLocalFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return QString();
  }
  const QList<QUrl> urls = data->urls();
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) {
      return url.toLocalFile();
    }
  }
  return QString();
}

void acceptFileDrops(QLineEdit* field) { field->installEventFilter(new PathDropFilter(field)); }
