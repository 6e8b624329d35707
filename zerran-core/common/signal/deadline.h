#pragma once
// Deadline: an event that fires once a steady timer runs out, so that a wait can give up after a
// time (WaitAny(data_signal, deadline)). The timer starts when the Deadline is made and stops when
// it is destroyed.
#include <chrono>
#include <memory>

#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/waiter.h"

namespace zerran::common::signal {

class Deadline final : public Waitable {
 public:
  Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration d);
  ~Deadline() override;
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool Expired() const { return expired_->Done(); }

  void Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) override { expired_->Arm(w, index); }
  void Disarm(const detail::Waiter* w) override { expired_->Disarm(w); }

 private:
  struct Timer;
  // Shared with the timer's handler, which may run after the Deadline is gone.
  std::shared_ptr<done::Instance> expired_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace zerran::common::signal
