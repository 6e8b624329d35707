#pragma once
// ActivityTimer: runs an action (typically: cancel the connection) once nothing has happened for
// a while. Activity is reported with Update, which costs one atomic store.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zerran::common::signal {

class ActivityUpdater {
 public:
  virtual ~ActivityUpdater() = default;
  virtual void Update() = 0;
};

class ActivityTimer final : public ActivityUpdater, public std::enable_shared_from_this<ActivityTimer> {
 public:
  ActivityTimer(boost::asio::any_io_executor executor, std::function<void()> on_timeout);
  ~ActivityTimer() override;
  ActivityTimer(const ActivityTimer&) = delete;
  ActivityTimer& operator=(const ActivityTimer&) = delete;

  void Update() override { updated_.store(true, std::memory_order_relaxed); }

  // 0 runs the action now. Otherwise checks every d, replacing the previous schedule, so the
  // action runs between d and 2d after the last activity (each check up to d/16 later, see
  // OnGrid). Callers shorten it when one direction of a connection ends.
  void SetTimeout(std::chrono::steady_clock::duration d);

 private:
  // Schedules the next check of this schedule; called with mu_ held.
  void ArmLocked(std::uint64_t schedule);
  // One check: takes the activity flag; finishes when nothing happened since the last check.
  void Check(std::uint64_t schedule);
  // Runs the action at most once and stops checking.
  void Finish();

  std::atomic<bool> updated_{false};
  std::mutex mu_;
  // One timer for the whole life: every connection sets its schedule two or three times, and
  // each new schedule only moves this timer.
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_{};
  // Bumped by every new schedule and by Finish, so that a check already on its way does nothing.
  std::uint64_t schedule_ = 0;
  std::function<void()> on_timeout_;
};

// `at` moved later onto a grid of a sixteenth of `interval`. Checks of one interval that fall due
// close together then come due together: the lingers of many connections that ended within a
// few milliseconds end in one wake-up of their thread, where each would otherwise wake it alone
// (on small virtual machines a wake-up from idle costs about as much as closing the connection).
std::chrono::steady_clock::time_point OnGrid(std::chrono::steady_clock::time_point at,
                                             std::chrono::steady_clock::duration interval);

// A timer whose action is `cancel`, armed with SetTimeout(timeout). The checks run on `executor`.
std::shared_ptr<ActivityTimer> CancelAfterInactivity(boost::asio::any_io_executor executor,
                                                     std::function<void()> cancel,
                                                     std::chrono::steady_clock::duration timeout);

}  // namespace zerran::common::signal
