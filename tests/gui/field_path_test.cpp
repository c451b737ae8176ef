// The path a field's text names, under each host's rules for file names,
// and how a failure shows blanks at the ends of a path.
#include <QTest>

#include "field_path.h"

Q_DECLARE_METATYPE(PathRules)

class FieldPathTest : public QObject {
  Q_OBJECT

 private slots:
  void pathFromField_data();
  void pathFromField();
  void withBlanksShown_data();
  void withBlanksShown();
};

void FieldPathTest::pathFromField_data() {
  QTest::addColumn<PathRules>("rules");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("path");
  const auto windows = PathRules::Windows;
  const auto posix = PathRules::Posix;
  // clang-format off
  // Explorer's "Copy as path": one pair of quotes around the whole path,
  // and blanks or a line end around them as other tools add them.
  QTest::newRow("windows, copied as path") << windows << R"("Z:\tmp\a b\out.p12")" << R"(Z:\tmp\a b\out.p12)";
  QTest::newRow("windows, quoted, a blank after") << windows << "\"C:\\PKI\\leaf.pem\" " << R"(C:\PKI\leaf.pem)";
  QTest::newRow("windows, quoted, blanks and tabs around") << windows << " \t\"C:\\a.pem\"\t " << R"(C:\a.pem)";
  QTest::newRow("windows, quoted, line end") << windows << "\"C:\\a.pem\"\r\n" << R"(C:\a.pem)";
  QTest::newRow("windows, quoted UNC path") << windows << R"("\\server\share\c.pem")" << R"(\\server\share\c.pem)";
  QTest::newRow("windows, only the outer pair") << windows << R"(""x.pem"")" << R"("x.pem")";
  QTest::newRow("windows, blanks inside the quotes stay") << windows << R"(" C:\a.pem ")" << R"( C:\a.pem )";
  QTest::newRow("windows, empty quotes") << windows << R"("")" << "";
  QTest::newRow("windows, blank quotes") << windows << R"( "" )" << "";
  // Unquoted: blanks and line ends around the path go, inner blanks stay.
  QTest::newRow("windows, plain") << windows << R"(C:\a\b.pem)" << R"(C:\a\b.pem)";
  QTest::newRow("windows, line end (echo | clip)") << windows << "C:\\PKI\\leaf.pem\r\n" << R"(C:\PKI\leaf.pem)";
  QTest::newRow("windows, leading blank") << windows << R"( C:\a.pem)" << R"(C:\a.pem)";
  QTest::newRow("windows, blank then line end") << windows << "C:\\a b.pem \r\n" << R"(C:\a b.pem)";
  QTest::newRow("windows, only blanks") << windows << " \t \r\n" << "";
  // Anything else stands as typed; Windows reports what it makes of it.
  QTest::newRow("windows, one quote") << windows << R"(")" << R"(")";
  QTest::newRow("windows, opening quote only") << windows << R"( "C:\a.pem)" << R"("C:\a.pem)";
  QTest::newRow("windows, closing quote only") << windows << R"(C:\a.pem")" << R"(C:\a.pem")";
  QTest::newRow("windows, single quotes") << windows << R"('C:\a.pem')" << R"('C:\a.pem')";
  QTest::newRow("windows, line break inside") << windows << "C:\\a\r\nb.pem" << "C:\\a\r\nb.pem";
  QTest::newRow("windows, empty") << windows << "" << "";
  // On POSIX systems '"' and blanks are characters of a name like any
  // other; only line ends around the path go.
  QTest::newRow("posix, quoted") << posix << R"("/tmp/a b/out.p12")" << R"("/tmp/a b/out.p12")";
  QTest::newRow("posix, empty quotes") << posix << R"("")" << R"("")";
  QTest::newRow("posix, plain") << posix << "/tmp/out.p12" << "/tmp/out.p12";
  QTest::newRow("posix, line ends around") << posix << "\n/tmp/out.p12\r\n" << "/tmp/out.p12";
  QTest::newRow("posix, blanks stay") << posix << " /tmp/out.p12 \n" << " /tmp/out.p12 ";
  QTest::newRow("posix, only blanks") << posix << "  " << "  ";
  QTest::newRow("posix, only line ends") << posix << "\r\n" << "";
  // clang-format on
}

void FieldPathTest::pathFromField() {
  QFETCH(PathRules, rules);
  QFETCH(QString, text);
  QFETCH(QString, path);
  QCOMPARE(::pathFromField(text, rules), path);
}

void FieldPathTest::withBlanksShown_data() {
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QStringList>("paths");
  QTest::addColumn<QString>("shown");
  const QString missing = QStringLiteral("open %1: No such file or directory");
  // clang-format off
  QTest::newRow("leading blank") << missing.arg(" /a.pem") << QStringList{" /a.pem", "/b.key"}
      << missing.arg(" /a.pem") + "\nThe path \" /a.pem\" begins with a blank.";
  QTest::newRow("trailing tab") << missing.arg("/b.key\t") << QStringList{"/a.pem", "/b.key\t"}
      << missing.arg("/b.key\t") + "\nThe path \"/b.key\t\" ends with a blank.";
  QTest::newRow("both ends") << missing.arg(" /a.pem ") << QStringList{" /a.pem "}
      << missing.arg(" /a.pem ") + "\nThe path \" /a.pem \" begins and ends with a blank.";
  QTest::newRow("two paths, in field order") << "x509: /a  and /b " << QStringList{" /a ", "/b "}
      << "x509: /a  and /b \nThe path \" /a \" begins and ends with a blank.\nThe path \"/b \" ends with a blank.";
  QTest::newRow("a path with %1") << missing.arg(" /%1.pem") << QStringList{" /%1.pem"}
      << missing.arg(" /%1.pem") + "\nThe path \" /%1.pem\" begins with a blank.";
  // Nothing to show: no blank at the ends, or a path the failure does not name.
  QTest::newRow("inner blank") << missing.arg("/a b.pem") << QStringList{"/a b.pem"} << missing.arg("/a b.pem");
  QTest::newRow("not named") << missing.arg("/a.pem") << QStringList{"/a.pem", " /b.key"} << missing.arg("/a.pem");
  // clang-format on
}

void FieldPathTest::withBlanksShown() {
  QFETCH(QString, failure);
  QFETCH(QStringList, paths);
  QFETCH(QString, shown);
  QCOMPARE(::withBlanksShown(failure, paths), shown);
}

QTEST_MAIN(FieldPathTest)
#include "field_path_test.moc"
