#include "pem/block_use.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace convert::pem {
namespace {

TEST(WrongBlockText, NamesTheFileAndWhatItsBlockHolds) {
  const struct {
    const char* type;
    BlockUse use;
    std::optional<size_t> line;
    const char* expected;
  } cases[] = {
      // Types each field takes.
      {"CERTIFICATE", BlockUse::kCertificate, std::nullopt, ""},
      {"X509 CERTIFICATE", BlockUse::kCertificate, 7, ""},
      {"X.509 CERTIFICATE", BlockUse::kCertificate, std::nullopt, ""},
      {"PRIVATE KEY", BlockUse::kPrivateKey, std::nullopt, ""},
      {"ENCRYPTED PRIVATE KEY", BlockUse::kPrivateKey, std::nullopt, ""},
      {"DSA PRIVATE KEY", BlockUse::kPrivateKey, std::nullopt, ""},
      // Others, with the article as the type is said.
      {"PRIVATE KEY", BlockUse::kCertificate, std::nullopt,
       ": f.pem begins with a PRIVATE KEY block, not a certificate"},
      {"RSA PRIVATE KEY", BlockUse::kCertificate, 31,
       ": f.pem holds an RSA PRIVATE KEY block at line 31, not a certificate"},
      {"EC PARAMETERS", BlockUse::kCertificate, std::nullopt,
       ": f.pem begins with an EC PARAMETERS block, not a certificate"},
      {"TRUSTED CERTIFICATE", BlockUse::kCertificate, std::nullopt,
       ": f.pem begins with a TRUSTED CERTIFICATE block, not a certificate"},
      {"CERTIFICATE", BlockUse::kPrivateKey, std::nullopt,
       ": f.pem begins with a CERTIFICATE block, not a private key"},
      {"X509 CRL", BlockUse::kPrivateKey, std::nullopt,
       ": f.pem begins with an X509 CRL block, not a private key"},
      {"", BlockUse::kPrivateKey, std::nullopt,
       ": f.pem begins with an untyped block, not a private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(wrongBlockText("f.pem", c.type, c.use, c.line), c.expected);
  }
}

}  // namespace
}  // namespace convert::pem
