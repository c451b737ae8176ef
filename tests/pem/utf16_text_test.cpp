// Text files in UTF-16 with a byte-order mark read as their UTF-8 text;
// files made the way Windows PowerShell 5.1 writes redirected output.
#include "pem/utf16_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convert.h"
#include "pem/pem.h"
#include "platform/platform.h"
#include "test_support.h"

namespace convert::pem {
namespace {

namespace fs = std::filesystem;
using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::toHex;

// The UTF-8 text in hex, or "bytes" when the file is read as bytes.
std::string readAsText(const std::string& fileHex) {
  const std::optional<SecureBytes> text = utf8FromUtf16(fromHex(fileHex), "f.pem");
  if (!text) {
    return "bytes";
  }
  // Sized once, to the text.
  EXPECT_EQ(text->capacity(), text->size());
  return toHex(*text);
}

struct Utf16Case {
  const char* name;
  const char* fileHex;
  const char* expected;
};

const Utf16Case kReadCases[] = {
    // Without a UTF-16 mark the file is left to the byte reader.
    {"empty", "", "bytes"},
    {"one byte FF", "ff", "bytes"},
    {"ASCII", "2d2d", "bytes"},
    {"UTF-8 mark", "efbbbf2d", "bytes"},
    {"a mark after the first character", "41ff fe00", "bytes"},
    {"UTF-32 little-endian mark", "fffe0000 2d000000", "bytes"},
    {"UTF-32 big-endian mark", "0000feff 0000002d", "bytes"},

    // The mark goes; each character becomes its UTF-8 bytes (RFC 3629).
    {"little-endian mark alone", "fffe", ""},
    {"big-endian mark alone", "feff", ""},
    {"little-endian ASCII, CR LF", "fffe 2d00 0d00 0a00", "2d0d0a"},
    {"big-endian ASCII", "feff 002d 0041", "2d41"},
    {"U+00E9, two UTF-8 bytes", "fffe e900", "c3a9"},
    {"U+20AC, three UTF-8 bytes", "fffe ac20", "e282ac"},
    {"U+FFFF, the last of three UTF-8 bytes", "fffe ffff", "efbfbf"},
    {"U+1F511 as a surrogate pair, little-endian", "fffe 3dd8 11dd", "f09f9491"},
    {"U+1F511 as a surrogate pair, big-endian", "feff d83d dd11", "f09f9491"},
    {"U+10FFFF, the last character", "fffe ffdb ffdf", "f48fbfbf"},
};

TEST(Utf16Text, ReadsMarkedFilesAsUtf8) {
  for (const Utf16Case& c : kReadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAsText(c.fileHex), c.expected);
  }
}

// Not UTF-16: the byte named is the offset in the file, mark included.
const Utf16Case kInvalidCases[] = {
    {"odd length", "fffe 2d00 2d", "pem: f.pem is not valid UTF-16 text: odd number of bytes"},
    {"high surrogate at the end", "fffe 4100 3dd8",
     "pem: f.pem is not valid UTF-16 text: unpaired surrogate at byte 4"},
    {"high surrogate before ASCII", "feff d83d 0041",
     "pem: f.pem is not valid UTF-16 text: unpaired surrogate at byte 2"},
    {"two high surrogates, then a low one", "fffe 3dd8 3dd8 11dd",
     "pem: f.pem is not valid UTF-16 text: unpaired surrogate at byte 2"},
    {"low surrogate alone", "fffe 11dd 4100",
     "pem: f.pem is not valid UTF-16 text: unpaired surrogate at byte 2"},
};

TEST(Utf16Text, InvalidTextFails) {
  for (const Utf16Case& c : kInvalidCases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { readAsText(c.fileHex); }, c.expected);
  }
}

// The UTF-8 text is held to the limit of an input file, which three bytes
// of UTF-8 for every two of UTF-16 pass before the file does.
TEST(Utf16Text, Utf8TextIsHeldToTheInputLimit) {
  // The mark, U+4E4E for all but the last byte or two of the limit, then
  // "AA": to the limit without the last "A", one byte above it with it.
  constexpr size_t kWide = platform::kMaxInputFileSize / 3;
  std::vector<uint8_t> file(2 + 2 * kWide + 4, 0x4E);
  file[0] = 0xFF;
  file[1] = 0xFE;
  const uint8_t kTwoA[] = {'A', 0x00, 'A', 0x00};
  std::ranges::copy(kTwoA, file.end() - 4);
  static_assert(kWide * 3 + 1 == platform::kMaxInputFileSize);
  const ByteView whole(file);
  {
    const std::optional<SecureBytes> text = utf8FromUtf16(whole.first(file.size() - 2), "f.pem");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), platform::kMaxInputFileSize);
    EXPECT_EQ(text->capacity(), text->size());
  }
  expectFailure([&] { utf8FromUtf16(whole, "f.pem"); },
                "read f.pem: file too large to hold in memory");
}

// --- Through the whole conversion ------------------------------------------

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// The fixture as Windows PowerShell 5.1 writes `Get-Content x | Out-File y`:
// CR LF line ends, UTF-16 with a byte-order mark. iconv does the encoding.
void writePowerShellCopy(const std::string& fixture, const fs::path& to, bool littleEndian) {
  const std::string mark = littleEndian ? "\\377\\376" : "\\376\\377";
  const std::string encoding = littleEndian ? "UTF-16LE" : "UTF-16BE";
  std::string output;
  const std::string command = "{ printf '" + mark + "'; sed 's/$/\\r/' " +
                              shellQuoted(testdata(fixture).string()) + " | iconv -f UTF-8 -t " +
                              encoding + "; } > " + shellQuoted(to.string());
  ASSERT_EQ(testing_support::run(command, &output), 0) << output;
}

// What openssl reads from a PKCS#12 file: certificates, key and their
// attributes, as text.
std::string opensslRead(const std::string& p12, const std::string& password) {
  std::string output;
  EXPECT_EQ(testing_support::run("openssl pkcs12 -legacy -nodes -in " + shellQuoted(p12) +
                                     " -passin " + shellQuoted("pass:" + password),
                                 &output),
            0)
      << output;
  return output;
}

TEST(Utf16Text, PowerShellFilesExportAsTheirUtf8Twins) {
  struct Case {
    const char* cert;
    const char* key;
    const char* ca;
    const char* password;
  };
  const Case cases[] = {
      {"x509/leaf-rsa2048.pem", "keys/rsa2048.pem", "x509/ca-rsa.pem", "secret"},
      // The key dispatch finds its markers in the converted text.
      {"encrypted/rsa-cert.pem", "encrypted/rsa-pkcs8-aes128-sha1.pem", "x509/ca-rsa.pem",
       "pfxpack-test"},
      {"encrypted/ec-cert.pem", "encrypted/ec-des3.pem", "x509/ca-rsa.pem", "pfxpack-test"},
  };
  for (const bool littleEndian : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(littleEndian ? "UTF-16LE " : "UTF-16BE ") + c.key);
      TempDir dir;
      writePowerShellCopy(c.cert, dir / "cert.pem", littleEndian);
      writePowerShellCopy(c.key, dir / "key.pem", littleEndian);
      writePowerShellCopy(c.ca, dir / "ca.pem", littleEndian);
      const std::string out = (dir / "out.p12").string();
      convertPEMtoP12((dir / "cert.pem").string(), (dir / "key.pem").string(),
                      (dir / "ca.pem").string(), out, c.password);

      const std::string twin = (dir / "twin.p12").string();
      convertPEMtoP12(testdata(c.cert).string(), testdata(c.key).string(), testdata(c.ca).string(),
                      twin, c.password);
      const std::string contents = opensslRead(out, c.password);
      EXPECT_NE(contents.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << contents;
      EXPECT_EQ(contents, opensslRead(twin, c.password));
    }
  }
}

}  // namespace
}  // namespace convert::pem
