// secureWipe without OpenSSL, so that the bottom of the library needs
// nothing above it. A store that nothing reads again is dead to the
// optimiser, and a plain memset of it may be dropped; this one goes
// through a function pointer that is read at run time (volatile), which
// the compiler cannot see through, and a compiler barrier then makes the
// zeros count as read.
#include "secure_wipe.h"

#include <cstring>

namespace convert {
namespace {

void* zeroBytes(void* p, size_t n) { return std::memset(p, 0, n); }

void* (*const volatile wipeBytes)(void*, size_t) = zeroBytes;

}  // namespace

void secureWipe(void* p, size_t n) noexcept {
  if (p == nullptr || n == 0) {
    return;
  }
  wipeBytes(p, n);
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

}  // namespace convert
