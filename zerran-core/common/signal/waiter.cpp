#include "zerran-core/common/signal/waiter.h"

#include <algorithm>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zerran::common::signal {
namespace detail {

void Waiter::Ready() {
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The posted call itself keeps the executor's context busy, so the tracked copy can go now.
  auto ex = std::move(executor_);
  boost::asio::post(ex, [self = shared_from_this()] { self->Finish(); });
}

void Waiter::Start(std::span<Waitable* const> events, boost::asio::any_io_executor executor,
                   boost::asio::cancellation_slot slot, std::move_only_function<void(std::size_t)> resume) {
  auto w = std::make_shared<Waiter>();
  w->resume_ = std::move(resume);
  // Like any pending I/O, a pending wait keeps its context running.
  w->executor_ = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
  if (slot.is_connected()) {
    w->slot_ = slot;
    slot.assign([w](boost::asio::cancellation_type) {
      if (w->Claim(kCancelled)) w->Ready();
    });
  }
  std::size_t armed = 0;
  while (armed < events.size() && !w->Claimed()) {
    events[armed]->Arm(w, armed);
    ++armed;
  }
  w->armed_ = events.first(armed);
  w->Ready();
}

void Waiter::Finish() {
  // Runs on the waiter's executor, where its cancellation slot is also used.
  if (slot_.is_connected()) slot_.clear();
  for (Waitable* e : armed_) e->Disarm(this);
  armed_ = {};
  auto resume = std::move(resume_);
  resume(index_);
}

void WaitQueue::Remove(const Waiter* w) {
  std::erase_if(entries_, [w](const auto& e) { return e.first.get() == w; });
}

std::shared_ptr<Waiter> WaitQueue::ClaimOne() {
  while (!entries_.empty()) {
    auto [w, index] = std::move(entries_.front());
    entries_.erase(entries_.begin());
    if (w->Claim(index)) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Waiter>> WaitQueue::ClaimAll() {
  std::vector<std::shared_ptr<Waiter>> claimed;
  for (auto& [w, index] : entries_) {
    if (w->Claim(index)) claimed.push_back(std::move(w));
  }
  entries_.clear();
  return claimed;
}

}  // namespace detail

boost::asio::awaitable<std::size_t> WaitAnyOf(std::span<Waitable* const> events) {
  // An event already there answers in place: posting the completion would cost the thread a round
  // through its executor (and its reactor) for nothing. Taken in the order a wait would arm them.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]->TakeIfThere()) co_return i;
  }
  try {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::size_t)>(
        [events](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          detail::Waiter::Start(events, std::move(ex), slot,
                                [h = std::move(handler)](std::size_t i) mutable { std::move(h)(i); });
        },
        boost::asio::use_awaitable);
  } catch (...) {
    // A coroutine already cancelled throws on its next wait; for us that is a cancelled wait.
    co_return kCancelled;
  }
}

}  // namespace zerran::common::signal
