#include "zerran-core/common/bytespool/pool.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

namespace zerran::common::bytespool {
namespace {

// Bounded per thread so that a burst on one thread does not pin memory for ever.
constexpr std::size_t kMaxKeptBytes = 4 << 20;
// Arrays move between a thread and the shared depot this many at a time, so the depot's lock is
// taken once per batch, not once per array.
constexpr std::size_t kBatch = 32;
// What the depot keeps of each size; beyond it, spilled arrays are freed.
constexpr std::size_t kMaxDepotBytes = 8 << 20;

constexpr std::size_t KeptPerThread(std::size_t pool) { return std::min(2 * kBatch, kMaxKeptBytes / kPoolSizes[pool]); }
static_assert(std::ranges::all_of(std::array{0, 1, 2, 3}, [](int i) { return KeptPerThread(i) >= kBatch; }));
constexpr std::size_t BatchesInDepot(std::size_t pool) {
  return std::max<std::size_t>(1, kMaxDepotBytes / (kBatch * kPoolSizes[pool]));
}

// Arrays freed on one thread and taken on another (the two ends of a pipe, a socket read on one
// thread and its write on the next) meet here instead of going back to malloc, whose frees across
// threads are what made a pipe slow.
struct Depot {
  std::mutex mu;
  std::vector<std::vector<Bytes>> batches;
};

std::array<Depot, std::size(kPoolSizes)>& Depots() {
  // Never destroyed: threads may return arrays while the process exits.
  static auto* depots = new std::array<Depot, std::size(kPoolSizes)>;
  return *depots;
}

struct ThreadPools {
  std::array<std::vector<Bytes>, std::size(kPoolSizes)> free;
};

ThreadPools& Pools() {
  thread_local ThreadPools pools;
  return pools;
}

// Refills an empty thread list with a batch from the depot; false when the depot is empty.
bool TakeBatch(std::size_t pool, std::vector<Bytes>& list) {
  auto& depot = Depots()[pool];
  std::lock_guard lock(depot.mu);
  if (depot.batches.empty()) return false;
  list.swap(depot.batches.back());
  depot.batches.pop_back();
  return true;
}

// Moves the coldest batch of a full thread list (its bottom: the top is reused first) to the depot.
void SpillBatch(std::size_t pool, std::vector<Bytes>& list) {
  std::vector<Bytes> batch(std::make_move_iterator(list.begin()), std::make_move_iterator(list.begin() + kBatch));
  list.erase(list.begin(), list.begin() + kBatch);
  auto& depot = Depots()[pool];
  std::lock_guard lock(depot.mu);
  if (depot.batches.size() < BatchesInDepot(pool)) depot.batches.push_back(std::move(batch));
}

}  // namespace

Bytes Alloc(std::size_t size) {
  for (std::size_t i = 0; i < std::size(kPoolSizes); ++i) {
    if (size > kPoolSizes[i]) continue;
    auto& list = Pools().free[i];
    if (list.empty() && !TakeBatch(i, list)) return Bytes(kPoolSizes[i]);
    Bytes b = std::move(list.back());
    list.pop_back();
    b.resize(kPoolSizes[i]);
    return b;
  }
  return Bytes(size);
}

void Free(Bytes&& array) {
  const std::size_t cap = array.capacity();
  for (std::size_t i = std::size(kPoolSizes); i-- > 0;) {
    if (cap < kPoolSizes[i]) continue;
    auto& list = Pools().free[i];
    if (list.size() >= KeptPerThread(i)) SpillBatch(i, list);
    list.push_back(std::move(array));
    break;
  }
  array = Bytes();
}

}  // namespace zerran::common::bytespool
