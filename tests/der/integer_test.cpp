/*
 * Checks the sign, zero and magnitude helpers on the raw contents bytes of an INTEGER, without tag
 * or length.
 */
#include "der/integer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace convert::der {
namespace {

using testing_support::fromHex;
using testing_support::toHex;

TEST(DerInteger, SignZeroAndMagnitude) {
  EXPECT_TRUE(integerIsNegative(fromHex("80")));
  EXPECT_FALSE(integerIsNegative(fromHex("00 80")));
  // Empty contents have no top bit to look at and count as not negative.
  EXPECT_FALSE(integerIsNegative({}));
  EXPECT_TRUE(integerIsZero(fromHex("00")));
  EXPECT_FALSE(integerIsPositive(fromHex("00")));
  EXPECT_FALSE(integerIsPositive(fromHex("FF")));
  EXPECT_TRUE(integerIsPositive(fromHex("00 80")));
  EXPECT_EQ(toHex(integerMagnitude(fromHex("00 80 01"))), "8001");
  // Zero has an empty magnitude.
  EXPECT_EQ(toHex(integerMagnitude(fromHex("00 00"))), "");
}

}  // namespace
}  // namespace convert::der
