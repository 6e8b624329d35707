#pragma once
// Waiting for events from coroutines, across threads. An event (a notifier, a done signal, a
// semaphore, a deadline) keeps a list of waiting coroutines under its own mutex; the thread that
// fires it claims one waiter and posts the waiter's completion to the waiter's own executor. A
// waiting coroutine therefore never spins and never blocks its thread, and it always resumes
// where it started, whoever fired the event. One waiter may be registered with several events at
// once; the first to claim it wins and the others see it as taken (see docs/threading.md).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace zerran::common::signal {

// What WaitAny gives when the awaiting coroutine was cancelled before any event fired.
inline constexpr std::size_t kCancelled = static_cast<std::size_t>(-1);

class Waitable;

namespace detail {

// One suspended wait. Claimed exactly once (by an event or by cancellation); its completion is
// posted once both the claim and the registration with every event have happened.
class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  bool Claim(std::size_t index) {
    bool expected = false;
    if (!claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    index_ = index;
    return true;
  }
  bool Claimed() const { return claimed_.load(std::memory_order_acquire); }
  // Called by the claimer once, and by the starter once after registering; the second call posts.
  void Ready();

  // Registers a new waiter with every event (stopping early once one claims it) and with the
  // cancellation slot; `resume` later runs on `executor` with the winner's index. `events` must
  // stay valid until then.
  static void Start(std::span<Waitable* const> events, boost::asio::any_io_executor executor,
                    boost::asio::cancellation_slot slot, std::move_only_function<void(std::size_t)> resume);

 private:
  void Finish();

  std::atomic<bool> claimed_{false};
  std::atomic<int> pending_{2};
  std::size_t index_ = kCancelled;
  std::move_only_function<void(std::size_t)> resume_;
  boost::asio::any_io_executor executor_;  // tracks work while the wait is pending
  boost::asio::cancellation_slot slot_;
  // The events armed so far; the list lives in the suspended caller's frame until Finish.
  std::span<Waitable* const> armed_;
};

// The waiters registered with one event; guarded by that event's mutex.
class WaitQueue {
 public:
  void Add(std::shared_ptr<Waiter> w, std::size_t index) { entries_.emplace_back(std::move(w), index); }
  void Remove(const Waiter* w);
  // The first waiter that could still be claimed, now claimed; nullptr when none.
  std::shared_ptr<Waiter> ClaimOne();
  // Every waiter that could still be claimed, now claimed.
  std::vector<std::shared_ptr<Waiter>> ClaimAll();

 private:
  std::vector<std::pair<std::shared_ptr<Waiter>, std::size_t>> entries_;
};

}  // namespace detail

// Something a coroutine can wait for, alone or together with other events.
class Waitable {
 public:
  virtual ~Waitable() = default;

  // Registers the waiter under `index`, or claims it at once when the event is already there.
  // Whoever claims a waiter calls Ready() on it after dropping its own lock.
  virtual void Arm(const std::shared_ptr<detail::Waiter>& w, std::size_t index) = 0;
  virtual void Disarm(const detail::Waiter* w) = 0;
  // Takes the event at once if it is already there (using it up as a claim would), so that a wait
  // that need not suspend skips the round through the executor; false when a wait is needed.
  virtual bool TakeIfThere() { return false; }
};

// Suspends until the first of the events fires and gives its position in the list, or kCancelled
// when the awaiting coroutine is cancelled first. The events must outlive the wait.
boost::asio::awaitable<std::size_t> WaitAnyOf(std::span<Waitable* const> events);

template <typename... Events>
boost::asio::awaitable<std::size_t> WaitAny(Events&... events) {
  Waitable* list[] = {&events...};
  co_return co_await WaitAnyOf(std::span<Waitable* const>(list));
}

}  // namespace zerran::common::signal
