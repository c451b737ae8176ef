// The secure random source on Windows: the system's preferred generator,
// which needs no provider, handle or lock; it is what Microsoft documents
// for new code.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h must come first: bcrypt.h relies on its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "conversion_error.h"
#include "platform/platform.h"
#include "platform/platform_win_error.h"

namespace convert::platform {

void secureRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      throw ConversionError("BCryptGenRandom: " + systemErrorText(errorOfStatus(status)));
    }
    out = out.subspan(chunk);
  }
}

}  // namespace convert::platform
