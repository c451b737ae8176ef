// What INTEGER contents (X.690 8.3) say about their value.
// The reader hands out INTEGER contents as they stand, in two's complement
// (readInteger); the key readers ask them for their sign and magnitude, and
// the writer turns a magnitude back into an INTEGER.
#pragma once

#include "bytes.h"

namespace convert::der {

inline bool integerIsNegative(ByteView integer) {
  return !integer.empty() && (integer[0] & 0x80) != 0;
}

inline bool integerIsZero(ByteView integer) { return integer.size() == 1 && integer[0] == 0; }

// Above zero: neither negative nor zero.
inline bool integerIsPositive(ByteView integer) {
  return !integerIsNegative(integer) && !integerIsZero(integer);
}

// The magnitude of a non-negative INTEGER, or of any unsigned big-endian
// number: the bytes without their leading zeros (zero is empty).
inline ByteView integerMagnitude(ByteView integer) {
  while (!integer.empty() && integer[0] == 0) {
    integer = integer.subspan(1);
  }
  return integer;
}

}  // namespace convert::der
