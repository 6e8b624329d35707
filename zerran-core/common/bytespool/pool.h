#pragma once
// Pools of byte arrays in four sizes (2048, 8192, 32768, 131072). Arrays are kept on per-thread
// free lists, so taking and returning one costs no lock; a full list hands a batch to a depot
// shared by all threads and an empty one takes a batch from it, so arrays that one thread frees
// and another takes cost one lock per batch.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zerran::common::bytespool {

// Allocates without zero-filling: pooled arrays are overwritten before they are read.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

inline constexpr std::size_t kPoolSizes[] = {2048, 8192, 32768, 131072};

// An array from the first pool whose size is at least `size` (it has the pool's full size); a
// request above the largest pool gets a fresh array of exactly `size` bytes.
Bytes Alloc(std::size_t size);
// Returns the array to the largest pool not above its capacity; smaller arrays are dropped.
void Free(Bytes&& array);

}  // namespace zerran::common::bytespool
