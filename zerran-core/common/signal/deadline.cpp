#include "zerran-core/common/signal/deadline.h"

#include <boost/asio/steady_timer.hpp>

namespace zerran::common::signal {

struct Deadline::Timer {
  boost::asio::steady_timer timer;
};

Deadline::Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration d)
    : expired_(std::make_shared<done::Instance>()),
      timer_(std::make_unique<Timer>(Timer{boost::asio::steady_timer(executor, d)})) {
  timer_->timer.async_wait([expired = expired_](const boost::system::error_code& ec) {
    if (!ec) (void)expired->Close();
  });
}

// Destroying the timer cancels its wait; the handler then sees operation_aborted.
Deadline::~Deadline() = default;

}  // namespace zerran::common::signal
