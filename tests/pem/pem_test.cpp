#include "pem/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace convert::pem {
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

// The fault of the first BEGIN line of text.
std::optional<PemFault> nextFault(const std::string& text) {
  return blockFaultAt(asBytes(text), text.find("-----BEGIN"));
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
     "-----BEGIN X-----\n  DEK-Info \t:  a: b  \nAQID\n-----END X-----\n", "X{DEK-Info=a: b;}010203|"},
    {"a later header replaces an earlier one",
     "-----BEGIN X-----\nDEK-Info: 1\nDEK-Info: 2\nAQID\n-----END X-----\n",
     "X{DEK-Info=2;}010203|"},
    {"other headers read past, not kept",
     "-----BEGIN X-----\nComment: a\nProc-Type: 4,ENCRYPTED\n0:\ndek-info: x\nAQID\n"
     "-----END X-----\n",
     "X{Proc-Type=4,ENCRYPTED;}010203|"},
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
    // As `cat` joins a file without its last line end to the next.
    {"BEGIN line right after the END line",
     "-----BEGIN X-----\nAQID\n-----END X----------BEGIN Y-----\nAQ==\n-----END Y-----\n",
     "X{}010203|-----BEGIN Y-----\nAQ==\n-----END Y-----\n"},
    {"other text between the END line and a BEGIN",
     "-----BEGIN X-----\nAQID\n-----END X----- -----BEGIN Y-----\n", "none"},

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
    {"CR-only line ends",
     "lead\r-----BEGIN X-----\rDEK-Info: A,00\r\rAQ\rID\r-----END X-----\rnext",
     "X{DEK-Info=A,00;}010203|next"},
    {"CR CR LF line ends",
     "-----BEGIN X-----\r\r\nDEK-Info: A,00\r\r\n\r\r\nAQID\r\r\n-----END X-----\r\r\nnext",
     "X{DEK-Info=A,00;}010203|next"},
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

// Why a BEGIN line gives no block: the line concerned and the reason.
TEST(BlockFaultAt, NamesTheLineAndTheReason) {
  const struct {
    const char* name;
    std::string text;
    const char* expected;  // "<line>: <what>", or "none" for a block
  } cases[] = {
      {"a block", "-----BEGIN X-----\nAQID\n-----END X-----\n", "none"},
      {"BEGIN line without its dashes", "-----BEGIN X\nAQID\n-----END X-----\n",
       "1: the BEGIN line does not end in -----"},
      {"no END line", "-----BEGIN X-----\nAQID\n", "1: no END line for this BEGIN line"},
      {"the END line of a later block",
       "-----BEGIN X-----\nAQID\n-----BEGIN X-----\nAQID\n-----END X-----\n",
       "1: no END line for this BEGIN line"},
      {"the END line of a later block of another type",
       "-----BEGIN X-----\nAQID\n-----BEGIN Y-----\nAQID\n-----END Y-----\n",
       "1: no END line for this BEGIN line"},
      {"END line of another type", "-----BEGIN X-----\r\nAQID\r\n-----END Y-----\r\n",
       "3: the END line is not that of the BEGIN line before it"},
      {"text after the END line", "-----BEGIN X-----\rAQID\r-----END X----- -----BEGIN",
       "3: text after the END line"},
      {"damaged Base64", "-----BEGIN X-----\nA\nAQ-D\n-----END X-----\n",
       "1: the Base64 text of this block is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PemFault> fault = nextFault(c.text);
    EXPECT_EQ(fault ? std::to_string(lineNumberAt(asBytes(c.text), fault->offset)) + ": " +
                          fault->what
                    : "none",
              c.expected);
  }
}

TEST(LineNumberAt, CountsEveryKindOfLineEnd) {
  const std::string text = "a\nb\r\nc\rd\r\r\ne\n\nf";
  for (const auto& [character, line] :
       std::vector<std::pair<char, size_t>>{{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 7}}) {
    SCOPED_TRACE(character);
    EXPECT_EQ(lineNumberAt(asBytes(text), text.find(character)), line);
  }
  // The line end belongs to its line.
  EXPECT_EQ(lineNumberAt(asBytes(text), text.find('b') + 2), 2u);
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
}  // namespace convert::pem
