#include "zerran-core/common/signal/timer.h"

namespace zerran::common::signal {

std::chrono::steady_clock::time_point OnGrid(std::chrono::steady_clock::time_point at,
                                             std::chrono::steady_clock::duration interval) {
  using Clock = std::chrono::steady_clock;
  const auto grid = interval / 16;
  if (grid <= Clock::duration::zero()) return at;
  const auto next_point = (at.time_since_epoch() + grid - Clock::duration(1)) / grid;
  return Clock::time_point(next_point * grid);
}

ActivityTimer::ActivityTimer(boost::asio::any_io_executor executor, std::function<void()> on_timeout)
    : timer_(std::move(executor)), on_timeout_(std::move(on_timeout)) {}

ActivityTimer::~ActivityTimer() = default;

void ActivityTimer::SetTimeout(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) {
    Finish();
    return;
  }
  std::lock_guard lock(mu_);
  if (!on_timeout_) return;  // already finished
  interval_ = d;
  // Counted from now: what happened before this schedule does not keep it alive.
  updated_.store(false, std::memory_order_relaxed);
  ArmLocked(++schedule_);
}

void ActivityTimer::ArmLocked(std::uint64_t schedule) {
  // Moving the expiry ends the wait of the previous schedule, whose check then does nothing. The
  // check holds the timer weakly: a timer nobody keeps stops checking.
  timer_.expires_at(OnGrid(std::chrono::steady_clock::now() + interval_, interval_));
  timer_.async_wait([weak = weak_from_this(), schedule](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->Check(schedule);
  });
}

void ActivityTimer::Check(std::uint64_t schedule) {
  {
    std::lock_guard lock(mu_);
    if (schedule != schedule_ || !on_timeout_) return;
    if (updated_.exchange(false, std::memory_order_relaxed)) {
      ArmLocked(schedule);
      return;
    }
  }
  Finish();
}

void ActivityTimer::Finish() {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    action = std::exchange(on_timeout_, nullptr);
    ++schedule_;
    timer_.cancel();
  }
  // Outside the lock, so that the action may touch this timer again.
  if (action) action();
}

std::shared_ptr<ActivityTimer> CancelAfterInactivity(boost::asio::any_io_executor executor,
                                                     std::function<void()> cancel,
                                                     std::chrono::steady_clock::duration timeout) {
  auto timer = std::make_shared<ActivityTimer>(std::move(executor), std::move(cancel));
  timer->SetTimeout(timeout);
  return timer;
}

}  // namespace zerran::common::signal
