#pragma once
// The done signal: closed once, seen by every waiter, present and future.
#include <atomic>
#include <mutex>

#include "zerran-core/common/common.h"
#include "zerran-core/common/signal/waiter.h"

namespace zerran::common::signal::done {

class Instance final : public Waitable, public Closable {
 public:
  // Whether it was closed; never blocks.
  bool Done() const { return closed_.load(std::memory_order_acquire); }
  // Completes once closed (at once when it already is); false when the waiter was cancelled.
  boost::asio::awaitable<bool> Wait();
  // Closes it the first time; later calls do nothing. Never fails.
  Result<void> Close() override;

  void Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) override;
  void Disarm(const detail::Waiter* w) override;
  bool TakeIfThere() override { return Done(); }

 private:
  std::mutex mu_;
  std::atomic<bool> closed_{false};
  detail::WaitQueue waiters_;
};

inline std::shared_ptr<Instance> New() { return std::make_shared<Instance>(); }

}  // namespace zerran::common::signal::done
