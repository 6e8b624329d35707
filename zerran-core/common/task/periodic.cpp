/*
 * Repeats an action on a timer, each run scheduling the next only after it has succeeded. Start
 * runs the action on the caller's thread and timer handlers run the later ones; RunOnce serves
 * both. The generation number ties a chain of runs to the Start that began it.
 */
#include "zerran-core/common/task/periodic.h"

#include <boost/asio/steady_timer.hpp>

namespace zerran::common::task {

struct Periodic::Timer {
  boost::asio::steady_timer timer;
};

std::shared_ptr<Periodic> Periodic::New(boost::asio::any_io_executor executor,
                                        std::chrono::steady_clock::duration interval, Action execute) {
  return std::make_shared<Periodic>(std::move(executor), interval, std::move(execute));
}

Periodic::Periodic(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration interval,
                   Action execute)
    : interval_(interval),
      execute_(std::move(execute)),
      timer_(std::make_unique<Timer>(Timer{boost::asio::steady_timer(std::move(executor))})) {}

// Defined here because destroying timer_ needs the complete Timer type.
Periodic::~Periodic() = default;

Result<void> Periodic::Start() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (running_) return {};
    running_ = true;
    generation = generation_;
  }
  return RunOnce(generation);
}

Result<void> Periodic::RunOnce(std::uint64_t generation) {
  // The action runs without the lock, so that it may close this task (or others) itself.
  auto result = execute_();
  std::lock_guard lock(mu_);
  // If Close and a new Start came while the action ran, running_ belongs to the newer chain and
  // must not be touched.
  if (generation != generation_) return result;
  if (!result) {
    running_ = false;
    return result;
  }
  if (!running_) return {};
  // Counted from the end of the action, not from its start.
  timer_->timer.expires_after(interval_);
  timer_->timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (ec) return;
    {
      // Released before RunOnce, which locks the same mutex.
      std::lock_guard lock(self->mu_);
      if (!self->running_ || generation != self->generation_) return;
    }
    (void)self->RunOnce(generation);
  });
  return {};
}

Result<void> Periodic::Close() {
  std::lock_guard lock(mu_);
  running_ = false;
  ++generation_;
  timer_->timer.cancel();
  return {};
}

}  // namespace zerran::common::task
