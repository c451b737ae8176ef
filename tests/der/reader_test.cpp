#include "der/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "convert.h"
#include "test_support.h"

namespace convert::der {
namespace {

using testing_support::expectFailure;
using testing_support::fromHex;
using testing_support::toHex;

// Reads one element of any tag and requires nothing after it; returns its
// contents in hex.
std::string readOne(const Bytes& input) {
  Reader r(input);
  const Element e = r.readElement();
  r.expectEnd();
  return toHex(e.contents);
}

// Table rows hold a value or the failure text, which names its format.
bool isFailureText(std::string_view expected) { return expected.starts_with("asn1: "); }

struct ElementCase {
  const char* name;
  const char* hex;
  const char* expected;
};

const ElementCase kMalformedElements[] = {
    // Lengths.
    {"indefinite length", "30 80 00 00", "asn1: syntax error: indefinite length found (not DER)"},
    {"long form for a short length", "04 81 05 0102030405",
     "asn1: structure error: non-minimal length"},
    {"leading zero in length", "04 82 00 80",
     "asn1: structure error: superfluous leading zeros in length"},
    {"five length bytes", "04 85 01 00 00 00 00", "asn1: syntax error: length too large"},
    {"length past the end", "04 05 01 02", "asn1: syntax error: data truncated"},
    {"long length past the end", "04 82 01", "asn1: syntax error: data truncated"},
    {"header only", "04", "asn1: syntax error: data truncated"},
    {"high tag number", "1f 81 00 00", "asn1: syntax error: high-tag-number form not supported"},
    // Trailing data.
    {"bytes after the element", "05 00 00", "asn1: syntax error: trailing data"},
};

TEST(DerReader, ElementFraming) {
  EXPECT_EQ(readOne(fromHex("04 02 aa bb")), "aabb");
  EXPECT_EQ(readOne(fromHex("05 00")), "");
  for (const ElementCase& c : kMalformedElements) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { readOne(fromHex(c.hex)); }, c.expected);
  }
}

TEST(DerReader, LengthBoundaries) {
  for (size_t length : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    SCOPED_TRACE(length);
    Bytes input = {0x04};
    if (length < 128) {
      input.push_back(static_cast<uint8_t>(length));
    } else if (length < 256) {
      input.insert(input.end(), {0x81, static_cast<uint8_t>(length)});
    } else if (length < 65536) {
      input.insert(input.end(),
                   {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    } else {
      input.insert(input.end(), {0x83, static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    }
    input.resize(input.size() + length, 0xAB);
    Reader r(input);
    EXPECT_EQ(r.readOctetString().size(), length);
    EXPECT_TRUE(r.empty());
  }
}

TEST(DerReader, TagMismatchLeavesCursor) {
  Bytes input = fromHex("02 01 05 04 00");
  Reader r(input);
  expectFailure([&] { r.readOctetString(); },
                "asn1: structure error: tags don't match (expected 0x04, found 0x02)");
  EXPECT_EQ(r.readInt64(), 5);
  EXPECT_TRUE(r.readOctetString().empty());
  EXPECT_TRUE(r.empty());
  expectFailure([&] { r.readNull(); }, "asn1: syntax error: sequence truncated");
}

// Every kind of read, made to fail at the stage where it checks most: after
// the failure the cursor is where it was, and the element is still there to
// be read.
TEST(DerReader, EveryFailedReadLeavesTheCursorWhereItWas) {
  struct Case {
    const char* name;
    const char* hex;
    std::function<void(Reader&)> read;
    const char* expected;
  };
  const Case cases[] = {
      {"readElement", "04 05 01 02", [](Reader& r) { r.readElement(); },
       "asn1: syntax error: data truncated"},
      {"readElement with a tag", "04 81 05 0102030405",
       [](Reader& r) { r.readElement(kOctetString); }, "asn1: structure error: non-minimal length"},
      {"read", "02 01 05", [](Reader& r) { r.read(kNull); },
       "asn1: structure error: tags don't match (expected 0x05, found 0x02)"},
      {"readOptional", "a0 03 05 00", [](Reader& r) { r.readOptional(contextConstructed(0)); },
       "asn1: syntax error: data truncated"},
      {"readSequence", "30 80 00 00", [](Reader& r) { r.readSequence(); },
       "asn1: syntax error: indefinite length found (not DER)"},
      {"readConstructed", "a1 00", [](Reader& r) { r.readConstructed(contextConstructed(0)); },
       "asn1: structure error: tags don't match (expected 0xa0, found 0xa1)"},
      {"readInteger", "02 02 00 7f", [](Reader& r) { r.readInteger(); },
       "asn1: structure error: integer not minimally-encoded"},
      {"readInt64", "02 09 00 80 00 00 00 00 00 00 00", [](Reader& r) { r.readInt64(); },
       "asn1: structure error: integer too large"},
      {"readOid", "06 02 2a 86", [](Reader& r) { r.readOid(); },
       "asn1: syntax error: truncated OBJECT IDENTIFIER"},
      {"readOctetString", "04 85 01 00 00 00 00", [](Reader& r) { r.readOctetString(); },
       "asn1: syntax error: length too large"},
      {"readBitString", "03 02 01 01", [](Reader& r) { r.readBitString(); },
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"readNull", "05 01 00", [](Reader& r) { r.readNull(); },
       "asn1: syntax error: NULL with contents"},
      {"readBoolean", "01 01 01", [](Reader& r) { r.readBoolean(); },
       "asn1: syntax error: invalid boolean"},
      // The same reads under IMPLICIT tags.
      {"readInteger with a tag", "82 02 ff 80",
       [](Reader& r) { r.readInteger(contextPrimitive(2)); },
       "asn1: structure error: integer not minimally-encoded"},
      {"readInt64 with a tag", "80 09 00 80 00 00 00 00 00 00 00",
       [](Reader& r) { r.readInt64(contextPrimitive(0)); },
       "asn1: structure error: integer too large"},
      {"readOid with a tag", "88 02 80 01", [](Reader& r) { r.readOid(contextPrimitive(8)); },
       "asn1: syntax error: non-minimal OBJECT IDENTIFIER subidentifier"},
      {"readOctetString with a tag", "80 02 aa",
       [](Reader& r) { r.readOctetString(contextPrimitive(0)); },
       "asn1: syntax error: data truncated"},
      {"readBitString with a tag", "81 02 01 01",
       [](Reader& r) { r.readBitString(contextPrimitive(1)); },
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"readNull with a tag", "83 01 00", [](Reader& r) { r.readNull(contextPrimitive(3)); },
       "asn1: syntax error: NULL with contents"},
      {"readBoolean with a tag", "81 01 01", [](Reader& r) { r.readBoolean(contextPrimitive(1)); },
       "asn1: syntax error: invalid boolean"},
      {"readInteger with its universal tag where a tag is asked", "02 01 05",
       [](Reader& r) { r.readInteger(contextPrimitive(2)); },
       "asn1: structure error: tags don't match (expected 0x82, found 0x02)"},
      {"readAlgorithmIdentifier", "30 06 06 02 2a 03 04 05",
       [](Reader& r) { readAlgorithmIdentifier(r); }, "asn1: syntax error: data truncated"},
      {"readAlgorithmIdentifier with a bad OID", "30 04 06 02 2a 80",
       [](Reader& r) { readAlgorithmIdentifier(r); },
       "asn1: syntax error: non-minimal OBJECT IDENTIFIER subidentifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = fromHex(c.hex);
    Reader r(input);
    expectFailure([&] { c.read(r); }, c.expected);
    EXPECT_EQ(r.rest().data(), input.data());
    EXPECT_EQ(r.rest().size(), input.size());
  }
}

TEST(DerReader, PeekLooksWithoutMovingOrThrowing) {
  const Bytes input = fromHex("30 03 02 01 05 06 03 2a 86 48 04 05 01");
  Reader r(input);
  const std::optional<Element> first = r.peek();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->tag, kSequence);
  EXPECT_EQ(toHex(first->raw), "3003020105");
  EXPECT_FALSE(r.peekOid().has_value());  // a SEQUENCE, not an OID
  EXPECT_EQ(r.rest().size(), input.size());
  r.readSequence();
  ASSERT_TRUE(r.peekOid().has_value());
  EXPECT_EQ(toHex(*r.peekOid()), "2a8648");
  r.readOid();
  // A truncated element: readElement() would throw, the peeks say nothing.
  EXPECT_FALSE(r.peek().has_value());
  EXPECT_FALSE(r.peekOid().has_value());
  r = Reader(ByteView(input).last(0));
  EXPECT_FALSE(r.peek().has_value());

  // OIDs that readOid() refuses are not peeked either.
  for (const char* hex : {"06 00", "06 02 2a 86", "06 03 2a 80 01"}) {
    SCOPED_TRACE(hex);
    const Bytes bad = fromHex(hex);
    EXPECT_TRUE(Reader(bad).peek().has_value());
    EXPECT_FALSE(Reader(bad).peekOid().has_value());
  }
}

// The header as BER reads it, where DER's element reads refuse it.
TEST(DerReader, PeekHeaderReadsAnyLengthForm) {
  struct Case {
    const char* name;
    const char* hex;
    const char* expected;  // "tag size length" ("-" for the indefinite form), or "none"
  };
  const Case cases[] = {
      {"short form", "30 02 aa bb", "30 2 2"},
      {"indefinite form", "30 80 aa bb 00 00", "30 2 -"},
      {"long form, length not compared with the data", "30 82 ff ff aa", "30 4 65535"},
      {"non-minimal long form", "30 81 01 aa", "30 3 1"},
      {"leading zero in the length", "31 82 00 05", "31 4 5"},
      {"length octets cut off", "30 83 01 02", "none"},
      {"more than four length octets", "30 85 00 00 00 00 01 aa", "none"},
      {"high tag number", "1f 01 00", "none"},
      {"header cut off", "30", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = fromHex(c.hex);
    const std::optional<Header> header = Reader(input).peekHeader();
    EXPECT_EQ(header ? toHex(ByteView(&header->tag, 1)) + " " + std::to_string(header->size) +
                           " " + (header->length ? std::to_string(*header->length) : "-")
                     : "none",
              c.expected);
  }
}

struct IntegerCase {
  const char* hex;
  const char* expected;  // decimal value or failure text
};

TEST(DerReader, Integers) {
  const IntegerCase cases[] = {
      {"02 01 00", "0"},
      {"02 01 7f", "127"},
      {"02 02 00 80", "128"},
      {"02 01 80", "-128"},
      {"02 02 ff 7f", "-129"},
      {"02 08 7f ff ff ff ff ff ff ff", "9223372036854775807"},
      {"02 08 80 00 00 00 00 00 00 00", "-9223372036854775808"},
      {"02 00", "asn1: syntax error: empty integer"},
      {"02 02 00 7f", "asn1: structure error: integer not minimally-encoded"},
      {"02 02 ff 80", "asn1: structure error: integer not minimally-encoded"},
      {"02 09 00 80 00 00 00 00 00 00 00", "asn1: structure error: integer too large"},
      {"22 01 00", "asn1: structure error: tags don't match (expected 0x02, found 0x22)"},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes input = fromHex(c.hex);
    Reader r(input);
    if (isFailureText(c.expected)) {
      expectFailure([&] { r.readInt64(); }, c.expected);
    } else {
      EXPECT_EQ(std::to_string(r.readInt64()), c.expected);
    }
  }
}

TEST(DerReader, ObjectIdentifiers) {
  struct {
    const char* hex;
    const char* expected;
  } cases[] = {
      {"06 09 2a 86 48 86 f7 0d 01 01 01", "1.2.840.113549.1.1.1"},
      {"06 03 2b 65 70", "1.3.101.112"},
      {"06 05 2b 81 04 00 23", "1.3.132.0.35"},
      {"06 01 00", "0.0"},
      {"06 02 88 37", "2.999"},
      // Arcs of any size print exactly: 2^64 - 1, 2^64 and 10^30, and a
      // first subidentifier of 2^64 + 80 whose second arc is 2^64.
      {"06 0b 2a 81 ff ff ff ff ff ff ff ff 7f", "1.2.18446744073709551615"},
      {"06 0b 2a 82 80 80 80 80 80 80 80 80 00", "1.2.18446744073709551616"},
      {"06 10 2a 83 93 f2 e4 f3 a0 c6 ba bb bd a4 80 80 80 00",
       "1.2.1000000000000000000000000000000"},
      {"06 0a 82 80 80 80 80 80 80 80 80 50", "2.18446744073709551616"},
      {"06 00", "asn1: syntax error: zero length OBJECT IDENTIFIER"},
      {"06 02 2a 86", "asn1: syntax error: truncated OBJECT IDENTIFIER"},
      {"06 03 2a 80 01", "asn1: syntax error: non-minimal OBJECT IDENTIFIER subidentifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes input = fromHex(c.hex);
    Reader r(input);
    if (isFailureText(c.expected)) {
      expectFailure([&] { r.readOid(); }, c.expected);
    } else {
      EXPECT_EQ(oidToString(r.readOid()), c.expected);
    }
  }
}

TEST(DerReader, AlgorithmIdentifierTakesOneParametersElement) {
  // SEQUENCE { OID 1.2.3, NULL, INTEGER 5 }: the INTEGER is ignored.
  Bytes withExtra = fromHex("30 09 06 02 2a 03 05 00 02 01 05");
  Reader r(withExtra);
  AlgorithmIdentifier id = readAlgorithmIdentifier(r);
  EXPECT_EQ(oidToString(id.oid), "1.2.3");
  ASSERT_TRUE(id.parameters.has_value());
  EXPECT_EQ(toHex(id.parameters->raw), "0500");
  EXPECT_TRUE(r.empty());

  Bytes withoutParameters = fromHex("30 04 06 02 2a 03");
  Reader bare(withoutParameters);
  EXPECT_FALSE(readAlgorithmIdentifier(bare).parameters.has_value());

  // The parameters element itself must be well formed.
  Bytes truncatedParameters = fromHex("30 06 06 02 2a 03 04 05");
  Reader truncated(truncatedParameters);
  expectFailure([&] { readAlgorithmIdentifier(truncated); }, "asn1: syntax error: data truncated");
  EXPECT_EQ(truncated.rest().size(), truncatedParameters.size());
}

TEST(DerReader, BitStringsNullAndBoolean) {
  {
    Bytes input = fromHex("03 03 04 ab f0");
    BitString b = Reader(input).readBitString();
    EXPECT_EQ(b.unusedBits, 4);
    EXPECT_EQ(toHex(b.bytes), "abf0");
  }
  const ElementCase malformed[] = {
      {"empty BIT STRING", "03 00", "asn1: syntax error: zero length BIT STRING"},
      {"unused bits in an empty string", "03 01 01",
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"eight unused bits", "03 02 08 00",
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"unused bit set", "03 02 01 01", "asn1: syntax error: invalid padding bits in BIT STRING"},
  };
  for (const ElementCase& c : malformed) {
    SCOPED_TRACE(c.name);
    Bytes input = fromHex(c.hex);
    expectFailure([&] { Reader(input).readBitString(); }, c.expected);
  }
  Bytes nullWithContents = fromHex("05 01 00");
  expectFailure([&] { Reader(nullWithContents).readNull(); },
                "asn1: syntax error: NULL with contents");
  Bytes booleans = fromHex("01 01 ff 01 01 00 01 01 01");
  Reader r(booleans);
  EXPECT_TRUE(r.readBoolean());
  EXPECT_FALSE(r.readBoolean());
  expectFailure([&] { r.readBoolean(); }, "asn1: syntax error: invalid boolean");
}

// A value's rule does not depend on the tag that carries it: the contents
// of each row, read under the type's universal tag and under an IMPLICIT
// context tag, give the same value or the same failure text.
TEST(DerReader, TaggedReadsKeepTheRulesOfTheirType) {
  struct Case {
    const char* name;
    uint8_t universalTag;
    const char* contentsHex;
    std::function<std::string(Reader&, uint8_t)> read;  // the value as text
    const char* expected;
  };
  const auto integer = [](Reader& r, uint8_t tag) { return toHex(r.readInteger(tag)); };
  const auto int64 = [](Reader& r, uint8_t tag) { return std::to_string(r.readInt64(tag)); };
  const auto oid = [](Reader& r, uint8_t tag) { return oidToString(r.readOid(tag)); };
  const auto bits = [](Reader& r, uint8_t tag) {
    const BitString b = r.readBitString(tag);
    return std::to_string(b.unusedBits) + ":" + toHex(b.bytes);
  };
  const auto null = [](Reader& r, uint8_t tag) {
    r.readNull(tag);
    return std::string("null");
  };
  const auto boolean = [](Reader& r, uint8_t tag) {
    return std::string(r.readBoolean(tag) ? "true" : "false");
  };
  const Case cases[] = {
      {"INTEGER", kInteger, "00 80", integer, "0080"},
      {"negative INTEGER", kInteger, "ff 7f", int64, "-129"},
      {"empty INTEGER", kInteger, "", integer, "asn1: syntax error: empty integer"},
      {"INTEGER with a leading 00", kInteger, "00 7f", integer,
       "asn1: structure error: integer not minimally-encoded"},
      {"INTEGER with a leading ff", kInteger, "ff 80", int64,
       "asn1: structure error: integer not minimally-encoded"},
      {"INTEGER above 64 bits", kInteger, "01 00 00 00 00 00 00 00 00", int64,
       "asn1: structure error: integer too large"},
      {"OBJECT IDENTIFIER", kOid, "2a 03 04", oid, "1.2.3.4"},
      {"empty OBJECT IDENTIFIER", kOid, "", oid,
       "asn1: syntax error: zero length OBJECT IDENTIFIER"},
      {"OBJECT IDENTIFIER starting with 80", kOid, "80 01", oid,
       "asn1: syntax error: non-minimal OBJECT IDENTIFIER subidentifier"},
      {"OBJECT IDENTIFIER with 80 inside", kOid, "2a 80 04", oid,
       "asn1: syntax error: non-minimal OBJECT IDENTIFIER subidentifier"},
      {"OBJECT IDENTIFIER cut off", kOid, "2a 86", oid,
       "asn1: syntax error: truncated OBJECT IDENTIFIER"},
      {"BIT STRING", kBitString, "05 60", bits, "5:60"},
      {"empty BIT STRING", kBitString, "", bits, "asn1: syntax error: zero length BIT STRING"},
      {"BIT STRING with eight unused bits", kBitString, "08 ab", bits,
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"BIT STRING with a padding bit set", kBitString, "05 61", bits,
       "asn1: syntax error: invalid padding bits in BIT STRING"},
      {"NULL", kNull, "", null, "null"},
      {"NULL with contents", kNull, "00", null, "asn1: syntax error: NULL with contents"},
      {"BOOLEAN", kBoolean, "ff", boolean, "true"},
      {"BOOLEAN neither 00 nor ff", kBoolean, "01", boolean, "asn1: syntax error: invalid boolean"},
      {"BOOLEAN of two octets", kBoolean, "00 00", boolean, "asn1: syntax error: invalid boolean"},
  };
  for (const Case& c : cases) {
    const Bytes contents = fromHex(c.contentsHex);
    for (const uint8_t tag : {c.universalTag, contextPrimitive(0), contextPrimitive(8)}) {
      SCOPED_TRACE(std::string(c.name) + " under tag " + std::to_string(tag));
      Bytes input = fromHex(c.contentsHex);
      input.insert(input.begin(), {tag, static_cast<uint8_t>(contents.size())});
      Reader r(input);
      if (isFailureText(c.expected)) {
        expectFailure([&] { c.read(r, tag); }, c.expected);
        EXPECT_EQ(r.rest().size(), input.size());
      } else {
        EXPECT_EQ(c.read(r, tag), c.expected);
        EXPECT_TRUE(r.empty());
      }
    }
  }
}

TEST(DerReader, NestedSequencesAndOptionalElements) {
  // SEQUENCE { INTEGER 1, [0] { NULL }, SEQUENCE { } } followed by 00.
  Bytes input = fromHex("30 09 02 01 01 a0 02 05 00 30 00 00");
  Reader outer(input);
  Reader seq = outer.readSequence();
  EXPECT_EQ(seq.readInt64(), 1);
  EXPECT_FALSE(seq.readOptional(contextConstructed(1)).has_value());
  auto tagged = seq.readOptional(contextConstructed(0));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(toHex(tagged->raw), "a0020500");
  Reader inner = seq.readSequence();
  EXPECT_TRUE(inner.empty());
  seq.expectEnd();
  expectFailure([&] { outer.expectEnd(); }, "asn1: syntax error: trailing data");
  expectFailure([&] { seq.readSequence(); }, "asn1: syntax error: sequence truncated");
}

}  // namespace
}  // namespace convert::der
