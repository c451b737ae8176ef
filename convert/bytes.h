// Byte buffers and views used across the conversion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "secure_wipe.h"

namespace convert {

using Bytes = std::vector<uint8_t>;
// A view of bytes owned elsewhere; it must not outlive them.
using ByteView = std::span<const uint8_t>;

// An allocator that wipes memory before giving it back, for secrets:
// password bytes, derived keys, decrypted key material. A vector that grows
// wipes its old buffer too, since that buffer goes back through deallocate.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Bytes that are wiped when dropped.
using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace convert
