/*
 * Passes each signal either to one queued waiter or into a single flag that a later Arm or
 * TakeIfThere uses up. Both outcomes are decided under the mutex, so a signal cannot slip between
 * testing the flag and joining the queue.
 */
#include "zerran-core/common/signal/notifier.h"

#include <utility>

namespace zerran::common::signal {

void Notifier::Signal() {
  std::shared_ptr<detail::Waiter> w;
  {
    std::lock_guard lock(mu_);
    w = waiters_.ClaimOne();
    // Three signals with nobody queued leave one wake-up, not three.
    if (!w) flag_ = true;
  }
  if (w) w->Ready();
}

boost::asio::awaitable<bool> Notifier::Wait() { co_return co_await WaitAny(*this) != kCancelled; }

void Notifier::Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) {
  bool claimed = false;
  {
    std::lock_guard lock(mu_);
    if (!flag_) {
      waiters_.Add(w, index);
    } else if (w->Claim(index)) {
      // The flag is used up only by a waiter that really takes it.
      flag_ = false;
      claimed = true;
    }
  }
  if (claimed) w->Ready();
}

bool Notifier::TakeIfThere() {
  std::lock_guard lock(mu_);
  return std::exchange(flag_, false);
}

void Notifier::Disarm(const detail::Waiter* w) {
  std::lock_guard lock(mu_);
  waiters_.Remove(w);
}

}  // namespace zerran::common::signal
