// Wiping secrets from memory.
#pragma once

#include <cstddef>

namespace convert {

// Overwrites n bytes at p with zeros in a way the compiler may not elide,
// though nothing reads them afterwards. p may be null when n is 0.
void secureWipe(void* p, size_t n) noexcept;

}  // namespace convert
