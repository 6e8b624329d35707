#pragma once
// Periodic: runs an action now and then every Interval after each successful run, until it is
// closed or the action fails. Runs after the first happen on the given executor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/common.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::task {

class Periodic final : public Closable, public std::enable_shared_from_this<Periodic> {
 public:
  using Action = std::function<Result<void>()>;

  // Shared, because the pending timer keeps it alive until it fires or is closed.
  static std::shared_ptr<Periodic> New(boost::asio::any_io_executor executor,
                                       std::chrono::steady_clock::duration interval, Action execute);
  ~Periodic() override;

  // Does nothing when already running; otherwise runs the action once here and schedules the
  // next run. The first run's error is returned (and the task stops).
  Result<void> Start();
  // Stops the task and its pending timer. A run already in progress finishes but schedules none.
  Result<void> Close() override;

  Periodic(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration interval, Action execute);

 private:
  struct Timer;
  Result<void> RunOnce(std::uint64_t generation);

  const std::chrono::steady_clock::duration interval_;
  const Action execute_;
  std::mutex mu_;
  bool running_ = false;
  // Bumped by Close, so that a timer that fired just before it cannot start a second chain.
  std::uint64_t generation_ = 0;
  std::unique_ptr<Timer> timer_;
};

}  // namespace zerran::common::task
