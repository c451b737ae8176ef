#include "fixed_random.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<uint32_t> position{0};

}  // namespace

void restartFixedRandom() { position = 0; }

// The C library's declaration is not included: whether it is declared
// noexcept differs by language mode, and only the symbol matters. The bytes are a
// counter through a multiplicative hash, so that salts differ from each
// other but never between runs.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int /*flags*/) {
  auto* const out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<uint8_t>((position++ * 2654435761u) >> 24);
  }
  return static_cast<ssize_t>(length);
}
