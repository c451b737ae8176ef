#include "pem/pem.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace convert {
namespace {

using testing_support::toHex;

// "TYPE{name=value;...}hex|rest" for the first block of text, or "none".
std::string firstBlock(const std::string& text) {
  const std::optional<PemSearchResult> found = nextPEMBlock(asBytes(text));
  if (!found) {
    return "none";
  }
  std::string out = found->block.type + "{";
  for (const auto& [name, value] : found->block.headers) {
    out += name + "=" + value + ";";
  }
  out += '}';
  out += toHex(found->block.bytes);
  out += '|';
  out.append(reinterpret_cast<const char*>(found->rest.data()), found->rest.size());
  return out;
}

struct PemCase {
  const char* name;
  std::string text;
  const char* expected;
};

const PemCase kPemCases[] = {
    // Where a block may stand.
    {"block alone", "-----BEGIN X-----\nAQID\n-----END X-----\n", "X{}010203|"},
    {"text around the block", "lead\n-----BEGIN X-----\nAQID\n-----END X-----\ntail\n",
     "X{}010203|tail\n"},
    {"BEGIN not at a line start", "lead -----BEGIN X-----\nAQID\n-----END X-----\n", "none"},
    {"END at the end of the data", "-----BEGIN X-----\nAQID\n-----END X-----", "X{}010203|"},
    {"type with blanks", "-----BEGIN RSA PRIVATE KEY-----\nAQID\n-----END RSA PRIVATE KEY-----\n",
     "RSA PRIVATE KEY{}010203|"},
    {"empty body", "-----BEGIN X-----\n-----END X-----\n", "X{}|"},
    {"no block at all", "just text\n", "none"},
    {"empty data", "", "none"},

    // Headers.
    {"headers then a blank line",
     "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00FF\n\nAQID\n"
     "-----END X-----\n",
     "X{DEK-Info=AES-128-CBC,00FF;Proc-Type=4,ENCRYPTED;}010203|"},
    {"header name and value trimmed, split at the first colon",
     "-----BEGIN X-----\n  Name \t:  a: b  \nAQID\n-----END X-----\n", "X{Name=a: b;}010203|"},
    {"a later header replaces an earlier one",
     "-----BEGIN X-----\nA: 1\nA: 2\nAQID\n-----END X-----\n", "X{A=2;}010203|"},
    {"headers stop at the first line without a colon",
     "-----BEGIN X-----\nAQID\nA: 1\n-----END X-----\n", "none"},

    // Base64 body.
    {"blanks inside the body ignored", "-----BEGIN X-----\n AQ\tID \n\nAQ ==\n-----END X-----\n",
     "X{}01020301|"},
    {"padding of one", "-----BEGIN X-----\nAQI=\n-----END X-----\n", "X{}0102|"},
    {"missing padding", "-----BEGIN X-----\nAQI\n-----END X-----\n", "none"},
    {"padding before the end", "-----BEGIN X-----\nAQ==AQID\n-----END X-----\n", "none"},
    {"three padding characters", "-----BEGIN X-----\nA===\n-----END X-----\n", "none"},
    {"character outside the alphabet", "-----BEGIN X-----\nAQ-D\n-----END X-----\n", "none"},

    // END line.
    {"blanks after the END line", "-----BEGIN X-----\nAQID\n-----END X----- \t\nrest",
     "X{}010203|rest"},
    {"other text on the END line", "-----BEGIN X-----\nAQID\n-----END X----- x\n", "none"},
    {"END of another type", "-----BEGIN X-----\nAQID\n-----END Y-----\n", "none"},
    {"no END line", "-----BEGIN X-----\nAQID\n", "none"},
    {"BEGIN line without its dashes", "-----BEGIN X\nAQID\n-----END X-----\n", "none"},

    // Malformed blocks are skipped and the search goes on.
    {"skips a block without END to the next block",
     "-----BEGIN A-----\n-----BEGIN B-----\nAQID\n-----END B-----\nafter", "B{}010203|after"},
    {"skips a block with bad Base64",
     "-----BEGIN A-----\nA!ID\n-----END A-----\n-----BEGIN B-----\nAQID\n-----END B-----\n",
     "B{}010203|"},

    // Files from Windows editors.
    {"CR LF line ends everywhere",
     "-----BEGIN X-----\r\nDEK-Info: AES-128-CBC,00FF\r\n\r\nAQ\r\nID\r\n-----END X-----\r\nnext",
     "X{DEK-Info=AES-128-CBC,00FF;}010203|next"},
    {"byte-order mark before the BEGIN line",
     "\xEF\xBB\xBF-----BEGIN X-----\nAQID\n-----END X-----\n", "X{}010203|"},
    {"byte-order mark and CR LF", "\xEF\xBB\xBF-----BEGIN X-----\r\nAQID\r\n-----END X-----\r\n",
     "X{}010203|"},
    {"byte-order mark later in the data is text",
     "lead\n\xEF\xBB\xBF-----BEGIN X-----\nAQID\n-----END X-----\n", "none"},
    {"mark and text before the BEGIN line",
     "\xEF\xBB\xBFlead\r\n-----BEGIN X-----\r\nAQID\r\n"
     "-----END X-----\r\n",
     "X{}010203|"},
};

TEST(NextPEMBlock, Cases) {
  for (const PemCase& c : kPemCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstBlock(c.text), c.expected);
  }
}

TEST(NextPEMBlock, WalksEveryBlockThroughTheRest) {
  const std::string text =
      "-----BEGIN A-----\nAQ==\n-----END A-----\n"
      "-----BEGIN B-----\nAg==\n-----END B-----\n"
      "-----BEGIN C-----\nAw==\n"  // no END of its own: skipped
      "-----BEGIN D-----\nBA==\n-----END D-----\n";
  std::string seen;
  ByteView rest = asBytes(text);
  while (const auto found = nextPEMBlock(rest)) {
    seen += found->block.type + toHex(found->block.bytes) + " ";
    rest = found->rest;
  }
  EXPECT_EQ(seen, "A01 B02 D04 ");
}

TEST(NextPEMBlock, ReadsOpensslOutputAsItsCrLfTwin) {
  const Bytes lf = testing_support::readFile(testing_support::testdata("x509/ca-rsa.pem"));
  std::string crlf = "\xEF\xBB\xBF";
  for (const uint8_t b : lf) {
    if (b == '\n') {
      crlf += '\r';
    }
    crlf += static_cast<char>(b);
  }
  const auto fromLf = nextPEMBlock(lf);
  const auto fromCrLf = nextPEMBlock(asBytes(crlf));
  ASSERT_TRUE(fromLf && fromCrLf);
  EXPECT_EQ(fromLf->block.type, "CERTIFICATE");
  EXPECT_GT(fromLf->block.bytes.size(), 500u);
  EXPECT_EQ(fromCrLf->block.bytes, fromLf->block.bytes);
}

// The decoded bytes are held in a buffer of their own size: one that grew
// by doubling would be up to twice as large, and a wiped buffer is written
// over in full when it is freed.
TEST(NextPEMBlock, SizesTheDecodedBufferOnce) {
  for (const size_t size : {size_t{1}, size_t{4096}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string text = "-----BEGIN DATA-----\n";
    for (size_t i = 0; i < size / 3; ++i) {
      text += i % 16 == 15 ? "AAAA\n" : "AAAA";
    }
    text += size % 3 == 1 ? "AA==" : "";
    text += "\n-----END DATA-----\n";
    const auto found = nextPEMBlock(asBytes(text));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->block.bytes.size(), size);
    EXPECT_EQ(found->block.bytes.capacity(), size);
  }
}

}  // namespace
}  // namespace convert
