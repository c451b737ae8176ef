#include "der/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "der/integer.h"
#include "der/reader.h"
#include "test_support.h"

namespace convert::der {
namespace {

using testing_support::fromHex;
using testing_support::toHex;

std::string hexOf(const SecureBytes& b) { return toHex(b); }

TEST(DerWriter, LengthBoundaries) {
  struct Case {
    size_t length;
    const char* header;
  };
  const Case cases[] = {
      {0, "3000"},         {1, "3001"},           {127, "307f"},
      {128, "308180"},     {255, "3081ff"},       {256, "30820100"},
      {65535, "3082ffff"}, {65536, "3083010000"}, {0x1000000, "308401000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const SecureBytes contents(c.length, 0xAB);
    const SecureBytes out = sequence({contents});
    const std::string header = c.header;
    ASSERT_EQ(out.size(), header.size() / 2 + c.length);
    EXPECT_EQ(toHex(ByteView(out).first(header.size() / 2)), header);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(header.size() / 2), out.end(),
                            [](uint8_t b) { return b == 0xAB; }));
    // The reader accepts every length the writer makes.
    Reader r(out);
    EXPECT_EQ(r.read(kSequence).size(), c.length);
    r.expectEnd();
  }
}

TEST(DerWriter, Integers) {
  struct Case {
    const char* magnitude;
    const char* expected;
  };
  const Case fromMagnitude[] = {
      {"", "020100"},
      {"00", "020100"},
      {"0000", "020100"},
      {"01", "020101"},
      {"7f", "02017f"},
      {"80", "02020080"},
      {"ff", "020200ff"},
      {"0080", "02020080"},
      {"000001", "020101"},
      {"0100", "02020100"},
      {"8000000000000000000000", "020c008000000000000000000000"},
  };
  for (const Case& c : fromMagnitude) {
    SCOPED_TRACE(c.magnitude);
    EXPECT_EQ(hexOf(integer(ByteView(fromHex(c.magnitude)))), c.expected);
  }

  struct SignedCase {
    int64_t value;
    const char* expected;
  };
  const SignedCase fromValue[] = {
      {0, "020100"},
      {1, "020101"},
      {3, "020103"},
      {127, "02017f"},
      {128, "02020080"},
      {255, "020200ff"},
      {256, "02020100"},
      {2048, "02020800"},
      {-1, "0201ff"},
      {-128, "020180"},
      {-129, "0202ff7f"},
      {-256, "0202ff00"},
      {std::numeric_limits<int64_t>::max(), "02087fffffffffffffff"},
      {std::numeric_limits<int64_t>::min(), "02088000000000000000"},
  };
  for (const SignedCase& c : fromValue) {
    SCOPED_TRACE(c.value);
    const SecureBytes out = integer(c.value);
    EXPECT_EQ(hexOf(out), c.expected);
    Reader r(out);
    EXPECT_EQ(r.readInt64(), c.value);
  }
}

TEST(DerWriter, Primitives) {
  const Bytes oidSha1 = fromHex("2b0e03021a");
  EXPECT_EQ(hexOf(oid(oidSha1)), "06052b0e03021a");
  EXPECT_EQ(hexOf(null()), "0500");
  EXPECT_EQ(hexOf(octetString({})), "0400");
  EXPECT_EQ(hexOf(octetString(fromHex("0102"))), "04020102");
  EXPECT_EQ(hexOf(bitString(fromHex("04aabb"))), "03040004aabb");
  EXPECT_EQ(hexOf(bitString({})), "030100");
  EXPECT_EQ(hexOf(explicitTag(0, integer(int64_t{3}))), "a003020103");
  EXPECT_EQ(hexOf(explicitTag(1, bitString(fromHex("04")))), "a10403020004");
  EXPECT_EQ(hexOf(implicitPrimitive(0, fromHex("deadbeef"))), "8004deadbeef");
  EXPECT_EQ(hexOf(element(0x13, asBytes("ab"))), "13026162");
}

TEST(DerWriter, ConstructedKeepsChildOrder) {
  // SET is not sorted: the order given is the order written.
  const SecureBytes b = integer(int64_t{2});
  const SecureBytes a = integer(int64_t{1});
  EXPECT_EQ(hexOf(set({b, a})), "3106020102020101");
  EXPECT_EQ(hexOf(sequence({b, a})), "3006020102020101");
  EXPECT_EQ(hexOf(set({})), "3100");
  EXPECT_EQ(hexOf(sequence({})), "3000");
  const std::vector<SecureBytes> list = {b, a, b};
  EXPECT_EQ(hexOf(sequence(list)), "3009020102020101020102");
  EXPECT_EQ(hexOf(set(list)), "3109020102020101020102");
  EXPECT_EQ(hexOf(sequence(std::vector<SecureBytes>{})), "3000");
}

// Round trip: random trees of elements, written with the writer and walked
// with the reader, give back the same tags, contents and integer values.
struct Node {
  enum Kind { kOctets, kInt, kSeq, kSet, kExplicit } kind;
  Bytes bytes;
  int64_t value = 0;
  std::vector<Node> children;
};

Node randomNode(std::mt19937& rng, int depth) {
  // Deep trees end in leaves: octets or integers only.
  const int kind = std::uniform_int_distribution<int>(0, depth > 3 ? 1 : 4)(rng);
  Node n{static_cast<Node::Kind>(kind), {}, 0, {}};
  if (n.kind == Node::kOctets) {
    // Lengths around the one-, two- and three-octet boundaries.
    const size_t sizes[] = {0, 1, 127, 128, 255, 256, 300, 65535, 65536};
    n.bytes.resize(sizes[std::uniform_int_distribution<size_t>(0, 8)(rng)]);
    for (auto& b : n.bytes) {
      b = static_cast<uint8_t>(rng());
    }
  } else if (n.kind == Node::kInt) {
    const uint64_t bits = (static_cast<uint64_t>(rng()) << 32) | rng();
    n.value = static_cast<int64_t>(bits) >> std::uniform_int_distribution<int>(0, 63)(rng);
  } else {
    const int count = n.kind == Node::kExplicit ? 1 : std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < count; ++i) {
      n.children.push_back(randomNode(rng, depth + 1));
    }
  }
  return n;
}

SecureBytes write(const Node& n) {
  std::vector<SecureBytes> children;
  for (const Node& c : n.children) {
    children.push_back(write(c));
  }
  switch (n.kind) {
    case Node::kOctets:
      return octetString(n.bytes);
    case Node::kInt:
      return integer(n.value);
    case Node::kSeq:
      return sequence(children);
    case Node::kSet:
      return set(children);
    case Node::kExplicit:
      return explicitTag(2, children.front());
  }
  return {};
}

void expectReads(Reader& r, const Node& n) {
  switch (n.kind) {
    case Node::kOctets: {
      const ByteView v = r.readOctetString();
      EXPECT_TRUE(std::ranges::equal(v, n.bytes));
      return;
    }
    case Node::kInt:
      EXPECT_EQ(r.readInt64(), n.value);
      return;
    case Node::kSeq:
    case Node::kSet:
    case Node::kExplicit: {
      const uint8_t tag = n.kind == Node::kSeq   ? kSequence
                          : n.kind == Node::kSet ? kSet
                                                 : contextConstructed(2);
      Reader inner = r.readConstructed(tag);
      for (const Node& c : n.children) {
        expectReads(inner, c);
      }
      inner.expectEnd();
      return;
    }
  }
}

TEST(DerWriter, RoundTripsThroughTheReader) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const Node tree = randomNode(rng, 0);
    const SecureBytes der = write(tree);
    Reader r(der);
    ASSERT_NO_THROW(expectReads(r, tree));
    r.expectEnd();
  }
}

// The same tree through one Builder, each element written in place and its
// length patched afterwards.
void writeInPlace(Builder& b, const Node& n) {
  const auto children = [&] {
    for (const Node& c : n.children) {
      writeInPlace(b, c);
    }
  };
  switch (n.kind) {
    case Node::kOctets:
      b.element(kOctetString, [&] { b.append(n.bytes); });
      return;
    case Node::kInt:
      b.integer(n.value);
      return;
    case Node::kSeq:
      b.sequence(children);
      return;
    case Node::kSet:
      b.set(children);
      return;
    case Node::kExplicit:
      b.explicitTag(2, children);
      return;
  }
}

TEST(DerWriter, BuilderGivesTheBytesOfBuildingByValue) {
  std::mt19937 rng(20261217);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const Node tree = randomNode(rng, 0);
    Builder b;
    writeInPlace(b, tree);
    EXPECT_EQ(toHex(std::move(b).finish()), toHex(write(tree)));
  }
}

// Contents whose length needs the long form are moved up after they are
// written, at every level they are nested in; each move must keep every
// byte in order.
TEST(DerWriter, NestedLengthsAcrossTheFormBoundaries) {
  struct Case {
    size_t length;
    const char* octets;  // OCTET STRING header
    const char* inner;   // [0] around it
    const char* outer;   // SEQUENCE around that
  };
  const Case cases[] = {
      {0, "0400", "a002", "3004"},
      {123, "047b", "a07d", "307f"},
      {124, "047c", "a07e", "308180"},
      {127, "047f", "a08181", "308184"},
      {128, "048180", "a08183", "308186"},
      {252, "0481fc", "a081ff", "30820102"},
      {255, "0481ff", "a0820102", "30820106"},
      {256, "04820100", "a0820104", "30820108"},
      {65535, "0482ffff", "a0830100 03", "30830100 08"},
      {65536, "0483010000", "a0830100 05", "30830100 0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes payload(c.length);
    for (size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<uint8_t>(i % 251);
    }
    Builder b;
    b.sequence(
        [&] { b.explicitTag(0, [&] { b.element(kOctetString, [&] { b.append(payload); }); }); });
    const SecureBytes out = std::move(b).finish();
    const Bytes headers = fromHex(std::string(c.outer) + c.inner + c.octets);
    ASSERT_EQ(out.size(), headers.size() + c.length);
    EXPECT_EQ(toHex(ByteView(out).first(headers.size())), toHex(headers));
    EXPECT_TRUE(std::ranges::equal(ByteView(out).subspan(headers.size()), payload));
  }
  // Siblings after a moved element land after it, not inside it.
  Builder b;
  b.sequence([&] {
    b.octetString(Bytes(200, 0x11));
    b.integer(int64_t{5});
  });
  const SecureBytes out = std::move(b).finish();
  EXPECT_EQ(toHex(ByteView(out).first(6)), "3081ce0481c8");
  EXPECT_EQ(toHex(ByteView(out).last(3)), "020105");
}

TEST(DerWriter, BuilderHandsOutOpenContentsToChangeInPlace) {
  Builder b;
  b.sequence([&] {
    b.integer(int64_t{1});
    b.element(kOctetString, [&] {
      b.appendRepeated(3, 0x00);
      for (uint8_t& x : b.openContents()) {
        x = 0x5A;
      }
    });
    EXPECT_EQ(toHex(b.openContents()),
              "020101"
              "04035a5a5a");
  });
  EXPECT_EQ(toHex(std::move(b).finish()),
            "3008020101"
            "04035a5a5a");
}

TEST(DerWriter, SetOfIsSortedByEncoding) {
  Builder b;
  b.setOf([&] {
    b.octetString(fromHex("05"));
    b.octetString({});
    b.integer(int64_t{1});
    b.octetString(Bytes(130, 0x00));  // long form: 04 81 sorts after 04 01
    b.sequence([&] { b.null(); });
  });
  const SecureBytes out = std::move(b).finish();
  EXPECT_EQ(toHex(ByteView(out).first(14)),
            "318191"
            "020101"
            "0400"
            "040105"
            "048182");
  EXPECT_EQ(toHex(ByteView(out).last(4)), "30020500");
  // One element or none: nothing to sort.
  Builder empty;
  empty.setOf([] {});
  EXPECT_EQ(toHex(std::move(empty).finish()), "3100");
}

// A body left by an exception leaves its element without a length; the
// builder refuses to go on rather than finish such bytes.
TEST(DerWriter, BuilderLeftByAnExceptionRefusesEveryLaterCall) {
  Builder b;
  EXPECT_THROW(b.sequence([&] {
    b.integer(int64_t{1});
    throw std::runtime_error("no salt");
  }),
               std::runtime_error);
  EXPECT_THROW(b.integer(int64_t{2}), std::logic_error);
  EXPECT_THROW(std::move(b).finish(), std::logic_error);

  Builder inside;
  inside.sequence([&] { EXPECT_THROW(std::move(inside).finish(), std::logic_error); });
}

TEST(DerWriter, IntegerMagnitudesRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes magnitude(std::uniform_int_distribution<size_t>(0, 40)(rng));
    for (auto& b : magnitude) {
      // Favour zero and high-bit bytes, the cases minimal encoding is about.
      const uint8_t pick[] = {0x00, 0x80, 0xFF, 0x7F, static_cast<uint8_t>(rng())};
      b = pick[rng() % 5];
    }
    SCOPED_TRACE(toHex(magnitude));
    const SecureBytes der = integer(ByteView(magnitude));
    Reader r(der);
    const ByteView contents = r.readInteger();  // throws if not minimal
    r.expectEnd();
    EXPECT_FALSE(integerIsNegative(contents));
    EXPECT_TRUE(std::ranges::equal(integerMagnitude(contents), integerMagnitude(magnitude)));
  }
}

}  // namespace
}  // namespace convert::der
