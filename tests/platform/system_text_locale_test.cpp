// File failures reach the operator in the system's US English text whatever
// the operator's locale. The window runs under setlocale(LC_ALL, "") (Qt
// calls it at start-up), so these tests do the same under German, a locale
// whose system texts glibc translates.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"
#include "test_support.h"

namespace convert {
namespace {

using testing_support::expectFailure;
using testing_support::TempDir;

class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "de", 1);
    if (std::setlocale(LC_ALL, "") == nullptr) {
      GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated; the suite's setup generates it "
                      "with locale-gen when it runs as root";
    }
    if (std::string(std::strerror(ENOENT)) == "No such file or directory") {
      GTEST_SKIP() << "glibc's German messages are not installed (package locales)";
    }
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
    ::unsetenv("LANGUAGE");
  }
};

TEST_F(GermanLocale, FileFailuresCarryTheSystemsEnglishText) {
  TempDir dir;
  const std::string missing = (dir / "cert.pem").string();
  expectFailure([&] { convertPEMtoP12(missing, missing, missing, (dir / "out.p12").string(), ""); },
                "open " + missing + ": No such file or directory");

  // The output path is the last one opened, after every input was read.
  const std::string cert = testing_support::testdata("x509/leaf-rsa2048.pem").string();
  const std::string key = testing_support::testdata("keys/rsa2048.pem").string();
  const std::string ca = testing_support::testdata("x509/ca-rsa.pem").string();
  const std::string out = (dir / "no-such-folder" / "out.p12").string();
  expectFailure([&] { convertPEMtoP12(cert, key, ca, out, "secret"); },
                "open " + out + ": No such file or directory");
}

}  // namespace
}  // namespace convert
