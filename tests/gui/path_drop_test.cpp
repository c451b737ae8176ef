// Files dropped on the path fields, sent as the drag-and-drop events a file
// manager's drop produces: DragEnter, DragMove, then Drop, with
// text/uri-list and the same URLs as text/plain.
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "window_fixture.h"

namespace {

struct DropOutcome {
  bool entered = false;  // the DragEnter was accepted
  bool dropped = false;  // the Drop was accepted
  Qt::DropAction action = Qt::IgnoreAction;
  QString text;  // the field's text afterwards
};

// What a file manager puts on the clipboard of a drag of files: the URLs,
// one a line, as text/uri-list and as text/plain.
QMimeData* fileManagerData(const QStringList& urls) {
  auto* const data = new QMimeData;
  QList<QUrl> list;
  for (const QString& url : urls) {
    list.append(QUrl(url));
  }
  data->setUrls(list);
  data->setText(urls.join(QStringLiteral("\r\n")));
  return data;
}

QMimeData* plainText(const QString& text) {
  auto* const data = new QMimeData;
  data->setText(text);
  return data;
}

// Drags data over field and drops it in the middle of the field, through
// QApplication as the platform's drag code delivers the events.
DropOutcome dragAndDrop(QLineEdit* field, QMimeData* data,
                        Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction |
                                                  Qt::LinkAction) {
  const QScopedPointer<QMimeData> owned(data);
  const QPoint middle = field->rect().center();
  DropOutcome outcome;
  QDragEnterEvent enter(middle, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  outcome.entered = enter.isAccepted();
  if (outcome.entered) {
    QDragMoveEvent move(middle, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &move);
    QDropEvent drop(middle, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.action = drop.dropAction();
  }
  outcome.text = field->text();
  return outcome;
}

const QString kOldText = QStringLiteral("/old/path.pem");

}  // namespace

class PathDropTest : public QObject {
  Q_OBJECT

 private slots:
  void localFileReplacesText_data();
  void localFileReplacesText();
  void otherDropsAsPlainLineEdit_data();
  void otherDropsAsPlainLineEdit();
};

void PathDropTest::localFileReplacesText_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QStringList>("urls");
  QTest::addColumn<QString>("path");

  const QStringList one = {QStringLiteral("file:///home/user/cert.pem")};
  // clang-format off
  QTest::newRow("certificate") << 0 << one << "/home/user/cert.pem";
  QTest::newRow("key") << 1 << one << "/home/user/cert.pem";
  QTest::newRow("CA") << 2 << one << "/home/user/cert.pem";
  QTest::newRow("output") << 3 << one << "/home/user/cert.pem";
  QTest::newRow("percent-encoded blank and non-ASCII")
      << 0 << QStringList{"file:///home/user/my%20keys/cl%C3%A9.key"}
      << QStringLiteral("/home/user/my keys/cl\u00E9.key");
  QTest::newRow("several files: the first")
      << 1 << QStringList{"file:///tmp/a.key", "file:///tmp/b.key"} << "/tmp/a.key";
  QTest::newRow("a remote URL first: the first local file")
      << 2 << QStringList{"https://example.org/ca.pem", "file:///tmp/ca.pem"} << "/tmp/ca.pem";
  // clang-format on
}

void PathDropTest::localFileReplacesText() {
  QFETCH(int, field);
  QFETCH(QStringList, urls);
  QFETCH(QString, path);

  TestWindow ui;
  QLineEdit* const edit = ui.fieldAt(field);
  edit->setText(kOldText);
  const DropOutcome outcome = dragAndDrop(edit, fileManagerData(urls));
  QVERIFY(outcome.entered);
  QVERIFY(outcome.dropped);
  // Never a move: the file manager must keep its file.
  QCOMPARE(outcome.action, Qt::CopyAction);
  QCOMPARE(outcome.text, path);
}

// Whatever names no local file, or cannot be taken as a copy, does to a
// path field exactly what it does to a line edit of its own.
void PathDropTest::otherDropsAsPlainLineEdit_data() {
  QTest::addColumn<QStringList>("urls");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("actions");

  const int all = int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  // clang-format off
  QTest::newRow("plain text") << QStringList() << "some text" << all;
  QTest::newRow("remote URL") << QStringList{"https://example.org/cert.pem"} << "" << all;
  QTest::newRow("local file, move only")
      << QStringList{"file:///tmp/cert.pem"} << "" << int(Qt::MoveAction);
  // clang-format on
}

void PathDropTest::otherDropsAsPlainLineEdit() {
  QFETCH(QStringList, urls);
  QFETCH(QString, text);
  QFETCH(int, actions);
  const auto makeData = [&] { return urls.isEmpty() ? plainText(text) : fileManagerData(urls); };

  TestWindow ui;
  QLineEdit plain(&ui.window);
  plain.setGeometry(ui.children.cert_path->geometry());
  plain.show();
  for (QLineEdit* edit : {ui.children.cert_path, &plain}) {
    edit->setText(kOldText);
    edit->setCursorPosition(0);
  }
  const Qt::DropActions possible(actions);
  const DropOutcome field = dragAndDrop(ui.children.cert_path, makeData(), possible);
  const DropOutcome reference = dragAndDrop(&plain, makeData(), possible);
  QCOMPARE(field.entered, reference.entered);
  QCOMPARE(field.dropped, reference.dropped);
  QCOMPARE(field.text, reference.text);
  // The line edit does take text drops: the comparison is not of two no-ops.
  QVERIFY(reference.dropped);
  QVERIFY(reference.text != kOldText);
}

QTEST_MAIN(PathDropTest)
#include "path_drop_test.moc"
