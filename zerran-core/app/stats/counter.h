#pragma once
// A traffic counter: one 64-bit value changed only atomically, so the data path never locks.
#include <atomic>

#include "zerran-core/features/stats/stats.h"

namespace zerran::app::stats {

class Counter final : public features::stats::Counter {
 public:
  std::int64_t Value() const override { return value_.load(std::memory_order_relaxed); }
  std::int64_t Set(std::int64_t v) override { return value_.exchange(v, std::memory_order_relaxed); }
  std::int64_t Add(std::int64_t delta) override { return value_.fetch_add(delta, std::memory_order_relaxed) + delta; }

 private:
  std::atomic<std::int64_t> value_{0};
};

}  // namespace zerran::app::stats
