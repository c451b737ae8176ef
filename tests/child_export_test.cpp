// Whole exports run in a child process (tests/export_child.cpp), for what
// only the process as a whole shows: an OpenSSL installation without the
// legacy module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using testing_support::run;
using testing_support::TempDir;
using testing_support::testdata;

struct Paths {
  std::string cert = testdata("x509/leaf-rsa2048.pem").string();
  std::string key = testdata("keys/rsa2048.pem").string();
  std::string ca;
  std::string out;
};

// What the child printed: "ok <before kB> <after kB>" or "failure: <text>".
std::string exportInChild(const Paths& p, const std::string& environment = "") {
  std::string output;
  const std::string command = environment + " '" + EXPORT_CHILD + "' '" + p.cert + "' '" + p.key +
                              "' '" + p.ca + "' '" + p.out + "' pw";
  EXPECT_EQ(run(command, &output), 0) << output;
  return output;
}

// Where OpenSSL cannot load its legacy module (a trimmed installation; the
// Windows build has the provider built in) every export fails the same way,
// whatever else is wrong, and nothing is written.
TEST(ChildExport, WithoutTheLegacyProviderEveryExportFailsWithOneText) {
  TempDir emptyModules;
  TempDir dir;
  Paths whole;
  whole.ca = testdata("x509/ca-rsa.pem").string();
  whole.out = (dir / "out.p12").string();
  Paths missingCert = whole;
  missingCert.cert = (dir / "missing.pem").string();
  for (const Paths& p : {whole, missingCert}) {
    EXPECT_EQ(exportInChild(p, "OPENSSL_MODULES='" + emptyModules.path().string() + "'"),
              "failure: crypto: the OpenSSL legacy provider (RC2, DES) could not be loaded\n");
    EXPECT_FALSE(std::filesystem::exists(whole.out));
  }
  // The same export in an ordinary environment succeeds.
  EXPECT_EQ(exportInChild(whole).substr(0, 3), "ok ");
}

}  // namespace
