// Files dropped on the path fields, sent as the drag-and-drop events a file
// manager's drop produces: DragEnter, DragMove, then Drop, with
// text/uri-list and the same URLs as text/plain.
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "modal_driver.h"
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
  void nameNotUtf8Refused_data();
  void nameNotUtf8Refused();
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
  // U+FFFD itself is a character a UTF-8 name may hold.
  QTest::newRow("replacement character, valid UTF-8")
      << 0 << QStringList{"file:///tmp/a%EF%BF%BD.pem"} << QStringLiteral("/tmp/a\uFFFD.pem");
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

// A file whose name is not UTF-8 (a Latin-1 name from a zip) has no path
// that Qt can hold: toLocalFile() would turn its bytes into U+FFFD and the
// field would name another file. The drop leaves the field alone, and a
// box after it names the file, its other bytes spelled out.
void PathDropTest::nameNotUtf8Refused_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("shown");
  // clang-format off
  QTest::newRow("Latin-1 name") << "file:///tmp/caf%E9.pem" << R"(/tmp/caf\xE9.pem)";
  QTest::newRow("Latin-1 folder, UTF-8 name") << "file:///tmp/K%F6ln/r%C3%A9sum%C3%A9.pem"
                                              << QStringLiteral("/tmp/K\\xF6ln/r\u00E9sum\u00E9.pem");
  QTest::newRow("cut sequence at the end") << "file:///tmp/a%C3" << R"(/tmp/a\xC3)";
  QTest::newRow("overlong slash") << "file:///tmp/a%C0%AFb" << R"(/tmp/a\xC0\xAFb)";
  QTest::newRow("encoded surrogate") << "file:///tmp/%ED%A0%80.pem" << R"(/tmp/\xED\xA0\x80.pem)";
  QTest::newRow("above U+10FFFF") << "file:///tmp/%F4%90%80%80" << R"(/tmp/\xF4\x90\x80\x80)";
  // clang-format on
}

void PathDropTest::nameNotUtf8Refused() {
  QFETCH(QString, url);
  QFETCH(QString, shown);

  TestWindow ui;
  QLineEdit* const edit = ui.children.ca_cert_path;
  edit->setText(kOldText);
  ModalDriver driver;
  driver.then(pressOk());
  DropOutcome outcome;
  driver.run([&] {
    outcome = dragAndDrop(edit, fileManagerData({url}));
    // The box comes once the drop has returned.
    QTRY_COMPARE(driver.seen().size(), 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  });
  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QVERIFY(outcome.dropped);
  QCOMPARE(outcome.action, Qt::CopyAction);
  QCOMPARE(outcome.text, kOldText);
  QCOMPARE(edit->text(), kOldText);
  const SeenDialog box = driver.seen().first();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.title, QStringLiteral("File name not supported"));
  QCOMPARE(box.text,
           QStringLiteral("pfxpack opens only files whose names are UTF-8 text, and this name is "
                          "not (its other bytes are shown as \\xNN):\n%1\nRename the file to a "
                          "UTF-8 name, for example with convmv, and drop it again.")
               .arg(shown));
}

QTEST_MAIN(PathDropTest)
#include "path_drop_test.moc"
