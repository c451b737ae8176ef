// input::explain, finding by finding: what a file without a block holds,
// which lines of the text passed over lose a certificate, and what a block
// of another type is.
#include "input/explain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "pem/pem.h"
#include "test_support.h"

namespace convert::input {
namespace {

namespace fs = std::filesystem;
using testing_support::fromHex;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::writeFile;

const char kPrefix[] = "pem: no PEM block found in f.pem";

InputFile inputFile(Field field, ByteView bytes, bool fromUtf16 = false,
                    const std::string& path = "f.pem") {
  return {field, path, SecureBytes(bytes.begin(), bytes.end()), fromUtf16};
}

// explain()'s text for a file without a block, or "taken".
std::string noBlock(Field field, ByteView bytes, bool fromUtf16 = false,
                    const std::string& path = "f.pem") {
  return explain(inputFile(field, bytes, fromUtf16, path), NoBlock{}).value_or("taken");
}
std::string noPemBlockText(const std::string& path, ByteView bytes, bool fromUtf16) {
  return noBlock(Field::kCertificate, bytes, fromUtf16, path);
}

// What the first bytes of a file without a PEM block tell, byte patterns
// cut to the element that decides.
TEST(ExplainContents, WhatTheFirstBytesTell) {
  const std::string derKey =
      ": it holds a binary (DER) private key; convert it to PEM with "
      "openssl pkey -inform der -in f.pem -out f.pem.pem";
  struct Case {
    const char* name;
    const char* hex;
    std::string expected;  // after the prefix
  };
  const Case cases[] = {
      {"empty", "", ": the file is empty"},
      // One DER SEQUENCE filling the file, told apart by its first element.
      {"INTEGER first: a key", "30 03 02 01 00", derKey},
      {"SEQUENCE with [0] first: a certificate", "30 04 30 02 a0 00",
       ": it holds a binary (DER) certificate; convert it to PEM with "
       "openssl x509 -inform der -in f.pem -out f.pem.pem"},
      {"SEQUENCE with an OID first: an encrypted key", "30 05 30 03 06 01 2a",
       ": it holds a binary (DER) encrypted private key; convert it to PEM with "
       "openssl pkey -inform der -in f.pem -aes256 -out f.pem.pem"},
      {"other DER", "30 02 05 00", ": it holds binary (DER) data, not PEM text"},
      {"v1 certificate shape counts as other DER", "30 04 30 02 02 00",
       ": it holds binary (DER) data, not PEM text"},
      // Not one well-formed SEQUENCE: nothing is said.
      {"bytes after the SEQUENCE", "30 00 00", ""},
      {"first element running past its SEQUENCE", "30 02 30 05", ""},
      {"indefinite length", "30 80 02 01 00 00 00", ""},
      // PKCS#12, in BER as in DER, whatever its lengths say.
      {"PKCS#12 in BER", "30 80 02 01 03 30 80 06 09 2a 86 48 86 f7 0d 01 07 01 a0 80",
       ": it is a PKCS#12 file, not PEM text"},
      {"PKCS#12 cut short", "30 82 0a 00 02 01 03 30 82 09 f0 06 09 2a 86 48 86 f7 0d 01 07 02",
       ": it is a PKCS#12 file, not PEM text"},
      {"PKCS#12 shape with another content type",
       "30 80 02 01 03 30 80 06 09 2a 86 48 86 f7 0d 01 07 03", ""},
      {"UTF-16 without a byte-order mark", "2d 00 2d 00 2d 00 2d 00 2d 00 42 00",
       ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8"},
      {"UTF-16 big-endian without a byte-order mark", "00 2d 00 2d 00 2d 00 42",
       ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8"},
      // UTF-32, with its mark (the little-endian one starts like UTF-16's)
      // or without.
      {"UTF-32 little-endian", "ff fe 00 00 2d 00 00 00 2d 00 00 00",
       ": it looks like UTF-32 text; save it as UTF-8"},
      {"UTF-32 big-endian", "00 00 fe ff 00 00 00 2d", ": it looks like UTF-32 text; save it as UTF-8"},
      {"UTF-32 little-endian without a mark", "2d 00 00 00 2d 00 00 00 42 00 00 00",
       ": it looks like UTF-32 text; save it as UTF-8"},
      {"UTF-32 big-endian without a mark", "00 00 00 2d 00 00 00 2d",
       ": it looks like UTF-32 text; save it as UTF-8"},
      {"one wide character is not enough", "2d 00 00 00", ""},
      {"text", "68 65 6c 6c 6f 0a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noPemBlockText("f.pem", fromHex(c.hex), false), kPrefix + c.expected);
    // What the text names, the empty file aside, is no text file, which
    // the CA file may not be either.
    const bool notText = !c.expected.empty() && c.expected != ": the file is empty";
    EXPECT_EQ(noBlock(Field::kCaCertificates, fromHex(c.hex)),
              notText ? kPrefix + c.expected : "taken");
  }
}

TEST(ExplainContents, Utf16TextAndQuotedPaths) {
  EXPECT_EQ(noPemBlockText("f.pem", asBytes("hello"), true),
            std::string(kPrefix) + ": it holds UTF-16 text without one");
  EXPECT_EQ(noBlock(Field::kCaCertificates, asBytes("hello"), true), "taken");
  // A path that is not one plain word is quoted, ".pem" inside the quotes
  // (single quotes in both shells here); one that starts with "-" is made
  // to start with "./".
  EXPECT_EQ(noPemBlockText("my key", fromHex("30 03 02 01 00"), false),
            "pem: no PEM block found in my key: it holds a binary (DER) private key; convert it "
            "to PEM with openssl pkey -inform der -in 'my key' -out 'my key.pem'");
  EXPECT_EQ(noPemBlockText("-key.der", fromHex("30 03 02 01 00"), false),
            "pem: no PEM block found in -key.der: it holds a binary (DER) private key; convert "
            "it to PEM with openssl pkey -inform der -in ./-key.der -out ./-key.der.pem");
}

#ifndef _WIN32
// The suggested command, pasted into real shells: sh, bash, and bash as a
// terminal runs it (interactive, with history expansion), in the folder of
// a DER certificate with a hostile name. It must write that certificate's
// PEM beside it, and nothing in the name may run.
TEST(ExplainContents, SuggestedCommandRunsAsGivenInRealShells) {
  const SecureBytes der =
      pem::nextPEMBlock(readFile(testdata("x509/leaf-rsa2048.pem")))->block.bytes;
  const char* const kNames[] = {
      "a$(touch PWNED).der",
      "a`touch PWNED`.der",
      "a!!b!-1.der",
      "it's \"quoted\".der",
      "two  blanks .der",
      "-leading-dash.der",
      "--in=$(touch PWNED) '\\.der",
      "back\\slash\\.der",
      "~tilde.der",
      "new\nline.der",
  };
  const char* const kShells[] = {"sh command", "bash command",
                                 "HISTFILE= bash --norc --noprofile -i < command"};
  const std::string kCommandStart = "convert it to PEM with ";
  for (const char* name : kNames) {
    for (const char* shell : kShells) {
      SCOPED_TRACE(std::string(name) + " / " + shell);
      TempDir dir;
      writeFile(dir / name, der);
      const std::string text = noPemBlockText(name, der, false);
      const size_t start = text.find(kCommandStart);
      ASSERT_NE(start, std::string::npos) << text;
      writeFile(dir / "command", text.substr(start + kCommandStart.size()) + "\n");
      std::string output;
      run("cd '" + dir.path().string() + "' && " + shell, &output);
      const std::string pem = std::string(name) + ".pem";
      EXPECT_EQ(testing_support::entriesOf(dir.path()),
                (std::set<std::string>{name, pem, "command"}))
          << text << "\n" << output;
      if (fs::exists(dir / pem)) {
        const Bytes written = readFile(dir / pem);
        const auto block = pem::nextPEMBlock(written);
        ASSERT_TRUE(block) << output;
        EXPECT_EQ(block->block.type, "CERTIFICATE");
        EXPECT_EQ(block->block.bytes, der);
      }
    }
  }
}
#endif  // POSIX shells

TEST(Explain, KeyFileWithoutAKeyBlock) {
  const Bytes ec = readFile(testdata("keys/ec-p256.pem"));
  const std::string text(ec.begin(), ec.end());
  const std::string parametersOnly = text.substr(0, text.find("-----BEGIN EC PRIVATE"));
  EXPECT_EQ(noBlock(Field::kPrivateKey, asBytes(parametersOnly), false, "k.pem"),
            "pem: no private key found in k.pem: its only PEM blocks are EC PARAMETERS (a curve, "
            "not a key)");
  EXPECT_EQ(noBlock(Field::kPrivateKey, asBytes("key\n"), false, "k.pem"),
            "pem: no PEM block found in k.pem");
  EXPECT_EQ(noBlock(Field::kPrivateKey, {}, false, "k.pem"),
            "pem: no PEM block found in k.pem: the file is empty");
}

// Which lines of the text passed over count as an END line that closes no
// block: what a hand or a word processor makes of one, not a comment.
TEST(Explain, EndLineThatClosesNoBlock) {
  const struct {
    const char* name;
    const char* line;
    bool refused;
  } cases[] = {
      {"as PEM writes it", "-----END CERTIFICATE-----", true},
      {"indented, three dashes, lower case", " \t---end certificate", true},
      {"em dashes", "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94" "END X", true},
      {"minus signs", "\xE2\x88\x92\xE2\x88\x92\xE2\x88\x92" "END", true},
      {"two dashes", "--END", false},
      {"a blank before END", "--- END OF CHAIN ---", false},
      {"a comment", "# -----END CERTIFICATE-----", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("subject=CN = x\n") + c.line + "\r\n";
    const InputFile ca = inputFile(Field::kCaCertificates, asBytes(text));
    const std::optional<std::string> found = explain(ca, PassedOver{ca.text});
    EXPECT_EQ(found.value_or("taken"),
              c.refused ? "pem: f.pem, line 2: no BEGIN line for this END line" : "taken");
    // The certificate file before its leaf holds to the same rule; the key
    // file, whose blocks after the first do not count, takes anything.
    const InputFile leaf = inputFile(Field::kCertificate, asBytes(text));
    EXPECT_EQ(explain(leaf, PassedOver{leaf.text}), found);
    const InputFile key = inputFile(Field::kPrivateKey, asBytes(text));
    EXPECT_EQ(explain(key, PassedOver{key.text}), std::nullopt);
  }
}

// The reader's text, and after it what the block is where its field does
// not take its type.
TEST(Explain, BlockOfAnotherType) {
  const struct {
    const char* type;
    Field field;
    std::optional<size_t> line;  // a later block of the CA file, at that line
    const char* expected;        // after the reader's text
  } cases[] = {
      // Types each field takes.
      {"CERTIFICATE", Field::kCertificate, std::nullopt, ""},
      {"X509 CERTIFICATE", Field::kCaCertificates, 7, ": the CA certificate at line 7 of f.pem"},
      {"X.509 CERTIFICATE", Field::kCertificate, std::nullopt, ""},
      {"PRIVATE KEY", Field::kPrivateKey, std::nullopt, ""},
      {"ENCRYPTED PRIVATE KEY", Field::kPrivateKey, std::nullopt, ""},
      {"DSA PRIVATE KEY", Field::kPrivateKey, std::nullopt, ""},
      // Others, with the article as the type is said.
      {"PRIVATE KEY", Field::kCertificate, std::nullopt,
       ": f.pem begins with a PRIVATE KEY block, not a certificate"},
      {"RSA PRIVATE KEY", Field::kCaCertificates, 31,
       ": f.pem holds an RSA PRIVATE KEY block at line 31, not a certificate"},
      {"EC PARAMETERS", Field::kCertificate, std::nullopt,
       ": f.pem begins with an EC PARAMETERS block, not a certificate"},
      {"TRUSTED CERTIFICATE", Field::kCaCertificates, std::nullopt,
       ": f.pem begins with a TRUSTED CERTIFICATE block, not a certificate"},
      {"CERTIFICATE", Field::kPrivateKey, std::nullopt,
       ": f.pem begins with a CERTIFICATE block, not a private key"},
      {"X509 CRL", Field::kPrivateKey, std::nullopt,
       ": f.pem begins with an X509 CRL block, not a private key"},
      {"", Field::kPrivateKey, std::nullopt,
       ": f.pem begins with an untyped block, not a private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The block's BEGIN line at the start of line c.line, or of the file.
    const std::string text(c.line ? *c.line - 1 : 0, '\n');
    const pem::PemBlock block{c.type, {}, {}};
    const BlockFailed failed{block, c.line ? 1u : 0u, text.size(), "asn1: x"};
    EXPECT_EQ(explain(inputFile(c.field, asBytes(text)), failed),
              std::string("asn1: x") + c.expected);
  }
}

}  // namespace
}  // namespace convert::input
