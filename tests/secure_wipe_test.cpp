// secureWipe zeros exactly the bytes it is given.
#include "secure_wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace convert {
namespace {

TEST(SecureWipe, ZerosTheGivenBytesAndNoOthers) {
  std::array<uint8_t, 64> buffer;
  buffer.fill(0xA5);
  secureWipe(buffer.data() + 5, 50);
  for (size_t i = 0; i < buffer.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buffer[i], i >= 5 && i < 55 ? 0 : 0xA5);
  }
  // Nothing to wipe: no byte changes, and a null pointer is not touched.
  secureWipe(nullptr, 0);
  secureWipe(buffer.data(), 0);
  EXPECT_EQ(buffer[0], 0xA5);
}

}  // namespace
}  // namespace convert
