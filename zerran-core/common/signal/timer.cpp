#include "zerran-core/common/signal/timer.h"

#include "zerran-core/common/signal/errors.h"
#include "zerran-core/common/task/periodic.h"

namespace zerran::common::signal {

ActivityTimer::ActivityTimer(boost::asio::any_io_executor executor, std::function<void()> on_timeout)
    : executor_(std::move(executor)), on_timeout_(std::move(on_timeout)) {}

ActivityTimer::~ActivityTimer() {
  if (check_task_) (void)check_task_->Close();
}

void ActivityTimer::SetTimeout(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) {
    Finish();
    return;
  }
  // The check holds the timer weakly: a timer nobody keeps stops checking.
  auto task = task::Periodic::New(executor_, d, [weak = weak_from_this()]() -> Result<void> {
    auto self = weak.lock();
    if (!self) return unexpected(NewError("activity timer is gone"));
    self->Check();
    return {};
  });
  std::shared_ptr<task::Periodic> old;
  {
    std::lock_guard lock(mu_);
    if (!on_timeout_) return;  // already finished
    old = std::exchange(check_task_, task);
  }
  if (old) (void)old->Close();
  Update();
  (void)task->Start();
  // A Finish or another SetTimeout may have replaced this schedule while it started.
  bool stale;
  {
    std::lock_guard lock(mu_);
    stale = check_task_ != task;
  }
  if (stale) (void)task->Close();
}

void ActivityTimer::Check() {
  if (!updated_.exchange(false, std::memory_order_relaxed)) Finish();
}

void ActivityTimer::Finish() {
  std::function<void()> action;
  std::shared_ptr<task::Periodic> task;
  {
    std::lock_guard lock(mu_);
    action = std::exchange(on_timeout_, nullptr);
    task = std::exchange(check_task_, nullptr);
  }
  // Outside the lock, so that the action may touch this timer again.
  if (action) action();
  if (task) (void)task->Close();
}

std::shared_ptr<ActivityTimer> CancelAfterInactivity(boost::asio::any_io_executor executor,
                                                     std::function<void()> cancel,
                                                     std::chrono::steady_clock::duration timeout) {
  auto timer = std::make_shared<ActivityTimer>(std::move(executor), std::move(cancel));
  timer->SetTimeout(timeout);
  return timer;
}

}  // namespace zerran::common::signal
