#pragma once
// Notifier: a wake-up flag with capacity 1. Signal never blocks; signals that come while nobody
// waits merge into one, so a waiter always re-checks the state it waits for after waking.
#include <mutex>

#include "zerran-core/common/signal/waiter.h"

namespace zerran::common::signal {

class Notifier final : public Waitable {
 public:
  // Wakes one waiter, or sets the flag for the next one.
  void Signal();
  // Completes when signalled (at once when the flag is set, clearing it); false when cancelled.
  boost::asio::awaitable<bool> Wait();

  void Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) override;
  void Disarm(const detail::Waiter* w) override;
  bool TakeIfThere() override;

 private:
  std::mutex mu_;
  bool flag_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace zerran::common::signal
