// The window as built by createUI: the grid, the texts, the focus order.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "window_fixture.h"

// Checks the built main window against fixed expectations, from grid cells and child order to tab
// order and untouched toolkit defaults. gridCell runs once per row of its data table, while the
// other tests cover what that table leaves out: cells that must stay empty, and the revision
// label, whose text is matched by pattern. All of them read the same window, built with the test
// object, and none changes it, so they can run in any order. A widget added to the window or moved
// within it usually means updating several of these tests together.
class WindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void gridCell_data();
  void gridCell();
  void emptyCells();
  void creationOrder();
  void focusOrder();
  void revisionLabel();
  void windowIsPlain();

 private:
  // Built once for the whole run; a test that edited a field would disturb gridCell, which expects
  // the fields to be empty.
  TestWindow ui_;
};

void WindowLayoutTest::gridCell_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("text");
  // Held as an int, where 0 means no alignment was set and the widget may fill its cell.
  QTest::addColumn<int>("alignment");

  // clang-format off
  QTest::newRow("certificate label") << 0 << 0 << "QLabel" << "Certificate" << 0;
  QTest::newRow("key label") << 1 << 0 << "QLabel" << "Private Key" << 0;
  QTest::newRow("CA label") << 2 << 0 << "QLabel" << "CA Certificate(s)" << 0;
  QTest::newRow("output label") << 3 << 0 << "QLabel" << "PKCS#12" << 0;
  // The one row with an alignment: the notice is centred horizontally in its cell.
  QTest::newRow("notice") << 5 << 1 << "QLabel"
                          << QStringLiteral("Copyright \u00A9 2026 The pfxpack authors")
                          << int(Qt::AlignHCenter);
  QTest::newRow("certificate field") << 0 << 1 << "QLineEdit" << "" << 0;
  QTest::newRow("key field") << 1 << 1 << "QLineEdit" << "" << 0;
  QTest::newRow("CA field") << 2 << 1 << "QLineEdit" << "" << 0;
  QTest::newRow("output field") << 3 << 1 << "QLineEdit" << "" << 0;
  QTest::newRow("certificate button") << 0 << 2 << "QPushButton" << "Select Certificate" << 0;
  QTest::newRow("key button") << 1 << 2 << "QPushButton" << "Select Private Key" << 0;
  QTest::newRow("CA button") << 2 << 2 << "QPushButton" << "Select CA Certificate" << 0;
  QTest::newRow("output button") << 3 << 2 << "QPushButton" << "Select output file" << 0;
  // The only occupied cell of row 4; emptyCells checks its two neighbours.
  QTest::newRow("export button") << 4 << 1 << "QPushButton" << "Export PKCS#12" << 0;
  // clang-format on
}

void WindowLayoutTest::gridCell() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(QString, className);
  QFETCH(QString, text);
  QFETCH(int, alignment);

  auto* const grid = qobject_cast<QGridLayout*>(ui_.window.layout());
  QVERIFY(grid != nullptr);
  // itemAtPosition also finds an item that merely spans into this cell, which is why the spans are
  // checked further down.
  QLayoutItem* const item = grid->itemAtPosition(row, column);
  QVERIFY(item != nullptr && item->widget() != nullptr);
  QWidget* const widget = item->widget();
  // Compares the exact class, so a subclass fails here although qobject_cast would accept it.
  QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
  QCOMPARE(widget->parentWidget(), &ui_.window);
  QCOMPARE(int(item->alignment()), alignment);
  const int index = grid->indexOf(widget);
  int r = 0, c = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
  QCOMPARE(rowSpan, 1);
  QCOMPARE(columnSpan, 1);
  // Each widget class has its own text getter; the class name check above has already ruled out
  // other kinds.
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    QCOMPARE(label->text(), text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    QCOMPARE(edit->text(), text);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QCOMPARE(button->text(), text);
  }
}

void WindowLayoutTest::emptyCells() {
  auto* const grid = qobject_cast<QGridLayout*>(ui_.window.layout());
  QVERIFY(grid != nullptr);
  QCOMPARE(grid->rowCount(), 6);
  QCOMPARE(grid->columnCount(), 3);
  // 6 rows of 3 make 18 cells; less the 3 empty ones that leaves 15, which are the 14 rows of
  // gridCell's table and the revision label.
  QCOMPARE(grid->count(), 15);
  QVERIFY(grid->itemAtPosition(4, 0) == nullptr);
  QVERIFY(grid->itemAtPosition(4, 2) == nullptr);
  QVERIFY(grid->itemAtPosition(5, 0) == nullptr);
}

// Children in the order made: the layout, the six labels in table order,
// then the fields and buttons of the record in its order.
void WindowLayoutTest::creationOrder() {
  const window_children& c = ui_.children;
  const QObjectList children = ui_.window.children();
  // One layout, six labels and nine fields and buttons make 16.
  QCOMPARE(children.size(), 16);
  QVERIFY(qobject_cast<QGridLayout*>(children.at(0)) != nullptr);
  const QStringList labels = {"Certificate", "Private Key", "CA Certificate(s)", "PKCS#12",
                              QStringLiteral("Copyright \u00A9 2026 The pfxpack authors")};
  for (int i = 0; i < labels.size(); ++i) {
    // Index 0 is the layout, so these five labels stand at 1 to 5.
    auto* const label = qobject_cast<QLabel*>(children.at(1 + i));
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), labels.at(i));
  }
  // The sixth label is the revision, whose text revisionLabel checks.
  QVERIFY(qobject_cast<QLabel*>(children.at(6)) != nullptr);
  const QObjectList record = {c.cert_path,      c.priv_key_path, c.ca_cert_path,
                              c.p12_path,       c.cert_button,   c.priv_key_button,
                              c.ca_cert_button, c.p12_button,    c.convert_button};
  // Compares pointers, so each record member must be the very widget at that place, not just one
  // of the same kind.
  QCOMPARE(children.mid(7), record);
}

// Tab order follows creation order: the fields top to bottom, the select
// buttons top to bottom, then Export, then round again.
void WindowLayoutTest::focusOrder() {
  const window_children& c = ui_.children;
  // The first field stands at both ends, so ten entries prove that the chain closes after nine
  // stops.
  const QList<QWidget*> expected = {
      c.cert_path,       c.priv_key_path,  c.ca_cert_path, c.p12_path,       c.cert_button,
      c.priv_key_button, c.ca_cert_button, c.p12_button,   c.convert_button, c.cert_path};
  QList<QWidget*> chain = {c.cert_path};
  for (int i = 1; i < expected.size(); ++i) {
    // The raw chain holds every widget of the window, including the window itself, which the loop
    // below skips as well when it takes no focus.
    chain.append(chain.last()->nextInFocusChain());
    // Labels take no focus; skip them as Tab does.
    while (chain.last()->focusPolicy() == Qt::NoFocus) {
      // Replaces the last entry instead of appending, so skipped widgets leave no trace in chain.
      // The loop ends because the chain is circular and the fields take focus.
      chain.last() = chain.last()->nextInFocusChain();
    }
  }
  QCOMPARE(chain, expected);
}

void WindowLayoutTest::revisionLabel() {
  auto* const grid = qobject_cast<QGridLayout*>(ui_.window.layout());
  QVERIFY(grid != nullptr);
  QLayoutItem* const item = grid->itemAtPosition(5, 2);
  QVERIFY(item != nullptr);
  auto* const label = qobject_cast<QLabel*>(item->widget());
  QVERIFY(label != nullptr);
  // Exactly eight lowercase hex digits: "Revision: 0a1b2c3d" matches, while capitals, a shorter
  // value or a suffix do not. The actual text is printed on failure.
  QVERIFY2(
      QRegularExpression(QStringLiteral("^Revision: [0-9a-f]{8}$")).match(label->text()).hasMatch(),
      qPrintable(label->text()));
  QCOMPARE(int(item->alignment()), 0);
}

// No title, style, font or flags of our own, and a grid without stretch
// factors: the toolkit's defaults.
void WindowLayoutTest::windowIsPlain() {
  QVERIFY(ui_.window.isWindow());
  QCOMPARE(ui_.window.windowTitle(), QString());
  auto* const grid = qobject_cast<QGridLayout*>(ui_.window.layout());
  QVERIFY(grid != nullptr);
  for (int row = 0; row < grid->rowCount(); ++row) {
    QCOMPARE(grid->rowStretch(row), 0);
  }
  for (int column = 0; column < grid->columnCount(); ++column) {
    QCOMPARE(grid->columnStretch(column), 0);
  }
  // The mask keeps only the window type, since the toolkit may add hint bits such as title bar
  // buttons to a top-level window.
  QCOMPARE(ui_.window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
  // Qt sets these attributes when a widget is given a style or font of its own, so they tell an
  // explicit setting from an inherited one.
  QVERIFY(!ui_.window.testAttribute(Qt::WA_SetStyle));
  QVERIFY(!ui_.window.testAttribute(Qt::WA_SetFont));
}

// Creates the QApplication before the test object, which the window member needs because no
// QWidget can exist without it.
QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
