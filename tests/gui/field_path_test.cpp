// The path a field's text names, under each host's rules for file names.
#include <QTest>

#include "field_path.h"

Q_DECLARE_METATYPE(PathRules)

class FieldPathTest : public QObject {
  Q_OBJECT

 private slots:
  void pathFromField_data();
  void pathFromField();
};

void FieldPathTest::pathFromField_data() {
  QTest::addColumn<PathRules>("rules");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("path");
  const auto windows = PathRules::Windows;
  const auto posix = PathRules::Posix;
  // clang-format off
  // Explorer's "Copy as path": one pair of quotes around the whole path.
  QTest::newRow("windows, copied as path") << windows << R"("Z:\tmp\a b\out.p12")" << R"(Z:\tmp\a b\out.p12)";
  QTest::newRow("windows, quoted UNC path") << windows << R"("\\server\share\c.pem")" << R"(\\server\share\c.pem)";
  QTest::newRow("windows, only the outer pair") << windows << R"(""x.pem"")" << R"("x.pem")";
  QTest::newRow("windows, empty quotes") << windows << R"("")" << "";
  // Anything else stands as typed; Windows reports what it makes of it.
  QTest::newRow("windows, plain") << windows << R"(C:\a\b.pem)" << R"(C:\a\b.pem)";
  QTest::newRow("windows, one quote") << windows << R"(")" << R"(")";
  QTest::newRow("windows, opening quote only") << windows << R"("C:\a.pem)" << R"("C:\a.pem)";
  QTest::newRow("windows, closing quote only") << windows << R"(C:\a.pem")" << R"(C:\a.pem")";
  QTest::newRow("windows, blank outside") << windows << R"( "C:\a.pem")" << R"( "C:\a.pem")";
  QTest::newRow("windows, single quotes") << windows << R"('C:\a.pem')" << R"('C:\a.pem')";
  QTest::newRow("windows, empty") << windows << "" << "";
  // On POSIX systems '"' is a character of a name like any other.
  QTest::newRow("posix, quoted") << posix << R"("/tmp/a b/out.p12")" << R"("/tmp/a b/out.p12")";
  QTest::newRow("posix, empty quotes") << posix << R"("")" << R"("")";
  QTest::newRow("posix, plain") << posix << "/tmp/out.p12" << "/tmp/out.p12";
  // clang-format on
}

void FieldPathTest::pathFromField() {
  QFETCH(PathRules, rules);
  QFETCH(QString, text);
  QFETCH(QString, path);
  QCOMPARE(::pathFromField(text, rules), path);
}

QTEST_MAIN(FieldPathTest)
#include "field_path_test.moc"
