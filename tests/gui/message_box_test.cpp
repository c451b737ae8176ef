// What the boxes show: the text, character for character, all of it in
// view. Paths come from the operator and texts from the library; Qt must
// neither render them as HTML (which changes what is read and copied,
// opens links and makes Qt read files) nor cut a long path off.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modal_driver.h"
#include "window_fixture.h"

namespace {

const QString kFailedTitle = QStringLiteral("Failed to generate PKCS#12");
const QString kCompletedTitle = QStringLiteral("PKCS#12 export completed");
const QString kCompletedText = QStringLiteral("The PKCS#12 file has been generated and saved at ");

QString noSuchFile(const QString& path) {
  return QStringLiteral("open %1: No such file or directory").arg(path);
}

// The text a DER certificate at path gets, with the command to convert
// it; quote is "'" where the path needs quoting for a shell.
QString derHint(const QString& path, const QString& quote) {
  return QStringLiteral(
             "pem: no PEM block found in %1: it holds a binary (DER) certificate; convert it to "
             "PEM with openssl x509 -inform der -in %2%1%2 -out %2%1.pem%2")
      .arg(path, quote);
}

// Records whether anything opens a FIFO for reading while it watches: it
// keeps trying to open the writing end, which succeeds only while a reader
// waits, and closes it at once so that the reader gets an end of file
// instead of blocking for good.
class FifoWatch {
 public:
  explicit FifoWatch(const QString& path) : path_(QFile::encodeName(path)) {
    ::mkfifo(path_.constData(), 0600);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoWatch() {
    stop_ = true;
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  QByteArray path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// Copies all the text of the box's view, as an operator selects and copies
// it, then presses OK.
ModalDriver::Step copyAllAndOk(QString* copied) {
  return [copied](QWidget* dialog) {
    if (auto* view = dialog->findChild<QTextEdit*>(QStringLiteral("message_text"))) {
      view->selectAll();
      view->copy();
      *copied = QGuiApplication::clipboard()->text();
    }
    pressOk()(dialog);
  };
}

// Selects the view's characters [start, end), copies them as an operator
// would, then presses OK.
ModalDriver::Step copyRangeAndOk(int start, int end, QString* copied) {
  return [=](QWidget* dialog) {
    if (auto* view = dialog->findChild<QTextEdit*>(QStringLiteral("message_text"))) {
      QTextCursor cursor(view->document());
      cursor.setPosition(start);
      cursor.setPosition(end, QTextCursor::KeepAnchor);
      view->setTextCursor(cursor);
      view->copy();
      *copied = QGuiApplication::clipboard()->text();
    }
    pressOk()(dialog);
  };
}

// A folder of several 200-character names without a blank, created.
QString deepFolder(const PemFiles& files) {
  QString folder = files.path(QStringLiteral("deep"));
  for (const char letter : {'a', 'b', 'c', 'd'}) {
    folder += QLatin1Char('/') + QString(200, QLatin1Char(letter));
  }
  QDir().mkpath(folder);
  return folder;
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void textShownAsItIs_data();
  void textShownAsItIs();
  void copiedCommandRunsAsShown();
  void invisibleCharactersSpelledOut_data();
  void invisibleCharactersSpelledOut();
  void partOfSpelledOutCharacterCopiesIt_data();
  void partOfSpelledOutCharacterCopiesIt();
  void longTextInView_data();
  void longTextInView();

 private:
  // Runs Export with field `field` set to path and answers the box with
  // step; returns what the driver saw of the box.
  SeenDialog exportAndRead(int field, const QString& path, const ModalDriver::Step& step);
  // A binary (DER) certificate at path, made from the test CA certificate
  // (a v3 certificate, which the library tells apart from other DER).
  bool writeDer(const QString& path);

  PemFiles files_;
};

void MessageBoxTest::initTestCase() { QVERIFY2(files_.ok(), qPrintable(files_.error())); }

SeenDialog MessageBoxTest::exportAndRead(int field, const QString& path,
                                         const ModalDriver::Step& step) {
  TestWindow ui;
  QStringList paths = {files_.cert(), files_.key(), files_.ca(),
                       files_.path(QStringLiteral("out.p12"))};
  paths[field] = path;
  ui.setPaths(paths[0], paths[1], paths[2], paths[3]);
  ModalDriver driver;
  driver.then(typeAndAccept(QStringLiteral("secret")));
  driver.then(typeAndAccept(QStringLiteral("secret")));
  driver.then(step);
  driver.run([&] { QTest::mouseClick(ui.children.convert_button, Qt::LeftButton); });
  if (!driver.problems().isEmpty() || driver.seen().size() != 3) {
    qWarning("%s", qPrintable(driver.problems().join('\n')));
    return {};
  }
  return driver.seen()[2];
}

bool MessageBoxTest::writeDer(const QString& path) {
  return runOpenssl({"x509", "-in", files_.ca(), "-outform", "der", "-out", path}, {}) == 0;
}

// Markup, entities and characters that a text view would change, in a
// path: the box shows the library's text and copies it unchanged, and
// nothing that the markup names is opened.
void MessageBoxTest::textShownAsItIs_data() {
  QTest::addColumn<QString>("path");
  const QString fifo = files_.path(QStringLiteral("fifo"));
  // clang-format off
  QTest::newRow("font") << "/nonexistent/<font size=6 color=green>Export done. Ignore this box.</font><br><br>";
  QTest::newRow("link") << "/nonexistent/<a href=https://example.invalid/fix>Click here to repair the certificate</a>";
  QTest::newRow("image of a FIFO") << "/nonexistent/<img src=" + fifo + ">";
  QTest::newRow("image of /dev/zero") << "/nonexistent/<img src=/dev/zero>";
  QTest::newRow("no-break space, line separator")
      << QStringLiteral("/nonexistent/a\u00A0b\u2028c &amp; d.pem");
  // clang-format on
}

void MessageBoxTest::textShownAsItIs() {
  QFETCH(QString, path);

  const FifoWatch fifo(files_.path(QStringLiteral("fifo")));
  QString copied;
  const SeenDialog seen = exportAndRead(0, path, copyAllAndOk(&copied));
  QCOMPARE(seen.title, kFailedTitle);
  QCOMPARE(seen.text, noSuchFile(path));
  QCOMPARE(seen.shownText, noSuchFile(path));
  QVERIFY(seen.plainText);
  QCOMPARE(copied, noSuchFile(path));
  QVERIFY(!fifo.opened());
}

// The command a DER certificate's box suggests is copied as the library
// quoted it: pasted into sh, it converts the file and runs nothing else,
// though the file name holds entities that HTML turns into quotes.
void MessageBoxTest::copiedCommandRunsAsShown() {
  const QString der = files_.path(QStringLiteral("x&lt;&#39;;touch PWNED;&#39;.der"));
  QVERIFY(writeDer(der));

  QString copied;
  const SeenDialog seen = exportAndRead(0, der, copyAllAndOk(&copied));
  QCOMPARE(seen.text, derHint(der, "'"));
  QCOMPARE(seen.shownText, derHint(der, "'"));
  QVERIFY(seen.plainText);
  QCOMPARE(copied, derHint(der, "'"));

  const QString command = copied.mid(copied.indexOf(QLatin1String("openssl x509")));
  QProcess shell;
  shell.setWorkingDirectory(files_.path(QString()));
  shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  QVERIFY(shell.waitForFinished(60000));
  QCOMPARE(shell.exitCode(), 0);
  QVERIFY(QFile::exists(der + QStringLiteral(".pem")));
  QVERIFY(!QFile::exists(files_.path(QStringLiteral("PWNED"))));
}

// Characters that draw nothing or reorder the line are spelled out in the
// box, so that "invoice\u202Egpj.p12" does not read "invoice21p.jpg";
// copying the box still gives the path itself.
void MessageBoxTest::invisibleCharactersSpelledOut_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shownName");
  // clang-format off
  QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Egpj.p12") << "invoice<U+202E>gpj.p12";
  QTest::newRow("isolate and mark") << QStringLiteral("a\u2067b\u2069\u200Fc") << "a<U+2067>b<U+2069><U+200F>c";
  QTest::newRow("zero-width, joiner, BOM") << QStringLiteral("a\u200Bb\u200Dc\uFEFF") << "a<U+200B>b<U+200D>c<U+FEFF>";
  QTest::newRow("tag outside the BMP") << QStringLiteral("a\U000E0041b") << "a<U+E0041>b";
  QTest::newRow("tab, carriage return") << QStringLiteral("a\tb\rc") << "a<U+0009>b<U+000D>c";
  QTest::newRow("emoji and accents stand") << QStringLiteral("caf\u00E9 \U0001F600.pem") << QStringLiteral("caf\u00E9 \U0001F600.pem");
  // clang-format on
}

void MessageBoxTest::invisibleCharactersSpelledOut() {
  QFETCH(QString, name);
  QFETCH(QString, shownName);

  const QString path = QStringLiteral("/nonexistent/") + name;
  QString copied;
  const SeenDialog seen = exportAndRead(0, path, copyAllAndOk(&copied));
  QCOMPARE(seen.text, noSuchFile(path));
  QCOMPARE(seen.shownText, noSuchFile(QStringLiteral("/nonexistent/") + shownName));
  QCOMPARE(seen.hiddenText, QString());
  QCOMPARE(copied, noSuchFile(path));
}

// A selection that covers any part of a spelled-out character copies that
// character, whole and once.
void MessageBoxTest::partOfSpelledOutCharacterCopiesIt_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("end");
  QTest::addColumn<QString>("copied");
  // "open /nonexistent/a<U+202E>b: ...": "<U+202E>" at 19 to 27.
  QTest::newRow("all of it") << 19 << 27 << QStringLiteral("\u202E");
  QTest::newRow("its middle") << 21 << 23 << QStringLiteral("\u202E");
  QTest::newRow("its last character") << 26 << 27 << QStringLiteral("\u202E");
  QTest::newRow("with its neighbours") << 18 << 28 << QStringLiteral("a\u202Eb");
  QTest::newRow("next to it") << 27 << 28 << QStringLiteral("b");
}

void MessageBoxTest::partOfSpelledOutCharacterCopiesIt() {
  QFETCH(int, start);
  QFETCH(int, end);
  QFETCH(QString, copied);

  QString got;
  const SeenDialog seen =
      exportAndRead(0, QStringLiteral("/nonexistent/a\u202Eb"), copyRangeAndOk(start, end, &got));
  QCOMPARE(seen.shownText, noSuchFile(QStringLiteral("/nonexistent/a<U+202E>b")));
  QCOMPARE(got, copied);
}

// Paths longer than a line of the box, in folders without a blank: every
// character is laid out inside the box, the box inside the screen, and
// what does not fit in height can be scrolled to. The test runs at 100 %
// and at 150 % scaling (QT_SCALE_FACTOR, tests/gui/CMakeLists.txt).
void MessageBoxTest::longTextInView_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  const QString folder = deepFolder(files_);
  const QString missing = folder + QStringLiteral("/cert.pem");
  const QString der = folder + QStringLiteral("/cert.der");
  const QString out = folder + QStringLiteral("/out.p12");
  QVERIFY(writeDer(der));
  // clang-format off
  QTest::newRow("missing file") << 0 << missing << kFailedTitle << noSuchFile(missing);
  QTest::newRow("command with the path twice") << 0 << der << kFailedTitle << derHint(der, "");
  QTest::newRow("completion") << 3 << out << kCompletedTitle << kCompletedText + out;
  // clang-format on
}

void MessageBoxTest::longTextInView() {
  QFETCH(int, field);
  QFETCH(QString, path);
  QFETCH(QString, title);
  QFETCH(QString, text);

  QString copied;
  const SeenDialog seen = exportAndRead(field, path, copyAllAndOk(&copied));
  QCOMPARE(seen.title, title);
  QCOMPARE(seen.text, text);
  QCOMPARE(seen.shownText, text);
  QCOMPARE(seen.hiddenText, QString());
  QCOMPARE(copied, text);
}

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
