#include "zerran-core/common/bytespool/pool.h"

#include <array>

namespace zerran::common::bytespool {
namespace {

// Bounded per thread so that a burst on one thread does not pin memory for ever.
constexpr std::size_t kMaxKeptBytes = 4 << 20;

struct ThreadPools {
  std::array<std::vector<Bytes>, std::size(kPoolSizes)> free;
};

ThreadPools& Pools() {
  thread_local ThreadPools pools;
  return pools;
}

}  // namespace

Bytes Alloc(std::size_t size) {
  for (std::size_t i = 0; i < std::size(kPoolSizes); ++i) {
    if (size > kPoolSizes[i]) continue;
    auto& list = Pools().free[i];
    if (!list.empty()) {
      Bytes b = std::move(list.back());
      list.pop_back();
      b.resize(kPoolSizes[i]);
      return b;
    }
    return Bytes(kPoolSizes[i]);
  }
  return Bytes(size);
}

void Free(Bytes&& array) {
  const std::size_t cap = array.capacity();
  for (std::size_t i = std::size(kPoolSizes); i-- > 0;) {
    if (cap < kPoolSizes[i]) continue;
    auto& list = Pools().free[i];
    if ((list.size() + 1) * kPoolSizes[i] <= kMaxKeptBytes) list.push_back(std::move(array));
    break;
  }
  array = Bytes();
}

}  // namespace zerran::common::bytespool
