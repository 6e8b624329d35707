/*
 * Counts free tokens and queues waiters when there are none. Starting from 1, the first Arm that
 * claims its waiter leaves 0 and the second queues.
 */
#include "zerran-core/common/signal/semaphore/semaphore.h"

namespace zerran::common::signal::semaphore {

boost::asio::awaitable<bool> Instance::Wait() { co_return co_await WaitAny(*this) != kCancelled; }

void Instance::Signal() {
  std::shared_ptr<detail::Waiter> w;
  {
    std::lock_guard lock(mu_);
    w = waiters_.ClaimOne();
    // A token handed to a waiter never enters the count, so a later Arm cannot take it first.
    if (!w) ++tokens_;
  }
  if (w) w->Ready();
}

void Instance::Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) {
  bool claimed = false;
  {
    std::lock_guard lock(mu_);
    if (tokens_ <= 0) {
      waiters_.Add(w, index);
    } else if (w->Claim(index)) {
      --tokens_;
      claimed = true;
    }
  }
  if (claimed) w->Ready();
}

void Instance::Disarm(const detail::Waiter* w) {
  std::lock_guard lock(mu_);
  waiters_.Remove(w);
}

}  // namespace zerran::common::signal::semaphore
