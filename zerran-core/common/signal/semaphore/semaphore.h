#pragma once
// A counting semaphore for coroutines: Wait takes a token (suspending while there is none),
// Signal returns one. A token goes straight to the longest waiter.
#include <cstdint>
#include <mutex>

#include "zerran-core/common/signal/waiter.h"

namespace zerran::common::signal::semaphore {

class Instance final : public Waitable {
 public:
  explicit Instance(std::int64_t n) : tokens_(n) {}

  // Takes one token; false when the waiter was cancelled (then nothing was taken).
  boost::asio::awaitable<bool> Wait();
  void Signal();

  void Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) override;
  void Disarm(const detail::Waiter* w) override;

 private:
  std::mutex mu_;
  std::int64_t tokens_;
  detail::WaitQueue waiters_;
};

inline std::shared_ptr<Instance> New(std::int64_t n) { return std::make_shared<Instance>(n); }

}  // namespace zerran::common::signal::semaphore
