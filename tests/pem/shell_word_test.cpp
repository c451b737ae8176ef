// Paths as words of a command line for the two shells an operator pastes
// hints into. The POSIX form is also run in real shells by
// explain_test; PowerShell is not at hand, so its form is
// checked here against its quoting rules alone.
#include "pem/shell_word.h"

#include <gtest/gtest.h>

#include <string>

namespace convert::pem {
namespace {

struct WordCase {
  const char* name;
  std::string path;
  std::string posix;
  std::string powerShell;
};

const WordCase kCases[] = {
    // Plain words stay as they are.
    {"plain name", "cert.der", "cert.der", "cert.der"},
    {"absolute POSIX path", "/srv/pki/a-b_c+d@e%f=g,h:i.der", "/srv/pki/a-b_c+d@e%f=g,h:i.der",
     "'/srv/pki/a-b_c+d@e%f=g,h:i.der'"},
    {"Windows path", "C:\\Users\\me\\cert.der", "'C:\\Users\\me\\cert.der'",
     "C:\\Users\\me\\cert.der"},
    {"~ inside a word", "backup~/cert.der", "backup~/cert.der", "backup~/cert.der"},
    {"leading dash (the caller puts ./ in front)", "-x.der", "-x.der", "-x.der"},
    // What each shell would expand, split or run.
    {"empty", "", "''", "''"},
    {"blanks", "my  cert .der", "'my  cert .der'", "'my  cert .der'"},
    {"command substitution", "a$(touch PWNED).der", "'a$(touch PWNED).der'",
     "'a$(touch PWNED).der'"},
    {"backticks", "a`touch PWNED`.der", "'a`touch PWNED`.der'", "'a`touch PWNED`.der'"},
    {"history expansion", "a!!b.der", "'a!!b.der'", "'a!!b.der'"},
    {"double quote", "say \"hi\".der", "'say \"hi\".der'", "'say \"hi\".der'"},
    {"single quote", "it's.der", "'it'\\''s.der'", "'it''s.der'"},
    {"backslash", "a\\b.der", "'a\\b.der'", "a\\b.der"},
    {"leading ~", "~root/x.der", "'~root/x.der'", "'~root/x.der'"},
    {"leading @", "@x.der", "@x.der", "'@x.der'"},
    {"comma", "a,b.der", "a,b.der", "'a,b.der'"},
    {"semicolon, pipe, ampersand", "a;b|c&d.der", "'a;b|c&d.der'", "'a;b|c&d.der'"},
    {"glob and braces", "*{a,b}[c].der", "'*{a,b}[c].der'", "'*{a,b}[c].der'"},
    {"leading #", "#x.der", "'#x.der'", "'#x.der'"},
    {"non-ASCII", "zertifikat-\xC3\xA4.der", "'zertifikat-\xC3\xA4.der'",
     "'zertifikat-\xC3\xA4.der'"},
    // PowerShell closes a single-quoted string at U+2018 to U+201B too.
    {"typographic apostrophe U+2019", "John\xE2\x80\x99s.der", "'John\xE2\x80\x99s.der'",
     "'John\xE2\x80\x99\xE2\x80\x99s.der'"},
    {"U+2018, U+201A, U+201B and ' together", "\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B'",
     "'\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B'\\'''",
     "'\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'''"},
    {"U+201C is no single quote", "\xE2\x80\x9Cx\xE2\x80\x9D", "'\xE2\x80\x9Cx\xE2\x80\x9D'",
     "'\xE2\x80\x9Cx\xE2\x80\x9D'"},
    {"cut UTF-8 at the end", "x\xE2\x80", "'x\xE2\x80'", "'x\xE2\x80'"},
};

TEST(ShellWord, QuotesWhatTheShellWouldRead) {
  for (const WordCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(posixShellWord(c.path), c.posix);
    EXPECT_EQ(powerShellWord(c.path), c.powerShell);
  }
}

}  // namespace
}  // namespace convert::pem
