/*
 * A one-way latch for coroutines: Close sets the flag and claims the queued waiters under the
 * mutex, then wakes them after unlocking.
 */
#include "zerran-core/common/signal/done/done.h"

namespace zerran::common::signal::done {

boost::asio::awaitable<bool> Instance::Wait() { co_return co_await WaitAny(*this) != kCancelled; }

Result<void> Instance::Close() {
  std::vector<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(mu_);
    // Arm tests the flag under the same mutex, so a waiter is either queued in time to be claimed
    // here or finds the latch closed.
    if (closed_.load(std::memory_order_relaxed)) return {};
    closed_.store(true, std::memory_order_release);
    woken = waiters_.ClaimAll();
  }
  for (auto& w : woken) w->Ready();
  return {};
}

void Instance::Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) {
  bool claimed = false;
  {
    std::lock_guard lock(mu_);
    if (closed_.load(std::memory_order_relaxed)) {
      claimed = w->Claim(index);
    } else {
      waiters_.Add(w, index);
    }
  }
  if (claimed) w->Ready();
}

void Instance::Disarm(const detail::Waiter* w) {
  std::lock_guard lock(mu_);
  waiters_.Remove(w);
}

}  // namespace zerran::common::signal::done
