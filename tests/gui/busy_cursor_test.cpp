// The busy cursor: on for the guard's scope however it is left, and off
// again before the Export command's outcome box appears.
#include "busy_cursor.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "modal_driver.h"
#include "window_fixture.h"

namespace {

// The shape of the application's override cursor, or -1 when none is set.
int overrideShape() {
  const QCursor* const cursor = QApplication::overrideCursor();
  return cursor == nullptr ? -1 : int(cursor->shape());
}

// Records the override cursor when a dialog appears, then hands the dialog
// on to step.
ModalDriver::Step noting(QList<int>* shapes, ModalDriver::Step step) {
  return [shapes, step](QWidget* dialog) {
    shapes->append(overrideShape());
    step(dialog);
  };
}

}  // namespace

class BusyCursorTest : public QObject {
  Q_OBJECT

 private slots:
  void onForTheScope();
  void restoredOnException();
  void restoresAnEarlierOverride();
  void offForEveryDialogOfExport_data();
  void offForEveryDialogOfExport();

 private:
  PemFiles files_;
};

void BusyCursorTest::onForTheScope() {
  QCOMPARE(overrideShape(), -1);
  {
    const BusyCursor busy;
    QCOMPARE(overrideShape(), int(Qt::WaitCursor));
  }
  QCOMPARE(overrideShape(), -1);
}

void BusyCursorTest::restoredOnException() {
  bool caught = false;
  try {
    const BusyCursor busy;
    QCOMPARE(overrideShape(), int(Qt::WaitCursor));
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
    caught = true;
    // Unwinding has already restored the cursor, as the failure box needs.
    QCOMPARE(overrideShape(), -1);
  }
  QVERIFY(caught);
}

// The guard pops only its own cursor off Qt's stack.
void BusyCursorTest::restoresAnEarlierOverride() {
  QApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  {
    const BusyCursor busy;
    QCOMPARE(overrideShape(), int(Qt::WaitCursor));
  }
  QCOMPARE(overrideShape(), int(Qt::CrossCursor));
  QApplication::restoreOverrideCursor();
  QCOMPARE(overrideShape(), -1);
}

// Only the conversion runs under the busy cursor: the password dialogs
// before it and the outcome box after it (success or failure) do not.
void BusyCursorTest::offForEveryDialogOfExport_data() {
  QTest::addColumn<bool>("succeeds");
  QTest::newRow("completed") << true;
  QTest::newRow("failed") << false;
}

void BusyCursorTest::offForEveryDialogOfExport() {
  QFETCH(bool, succeeds);
  QVERIFY2(files_.ok(), qPrintable(files_.error()));

  TestWindow ui;
  const QString out = files_.path(QStringLiteral("out-%1.p12").arg(succeeds));
  ui.setPaths(files_.cert(), succeeds ? files_.key() : files_.path(QStringLiteral("missing")),
              files_.ca(), out);
  QList<int> shapes;
  ModalDriver driver;
  driver.then(noting(&shapes, typeAndAccept(QStringLiteral("secret"))));
  driver.then(noting(&shapes, typeAndAccept(QStringLiteral("secret"))));
  driver.then(noting(&shapes, pressOk()));
  driver.run([&] { QTest::mouseClick(ui.children.convert_button, Qt::LeftButton); });
  QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join('\n')));
  QCOMPARE(driver.stepsLeft(), 0);

  QCOMPARE(driver.seen().size(), 3);
  QCOMPARE(driver.seen()[2].icon, succeeds ? QMessageBox::Information : QMessageBox::Critical);
  QCOMPARE(QFile::exists(out), succeeds);
  QCOMPARE(shapes, (QList<int>{-1, -1, -1}));
  QCOMPARE(overrideShape(), -1);
}

QTEST_MAIN(BusyCursorTest)
#include "busy_cursor_test.moc"
