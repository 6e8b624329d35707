#pragma once
// One asynchronous socket operation with a deadline. A timer cancels the operation through its
// cancellation slot, so a handshake read or a connect costs a timer, not two coroutines and a
// group as racing the two with awaitable operators would. Cancelling the awaiting coroutine still
// reaches the operation.
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "zerran-core/transport/internet/socket_error.h"

namespace zerran::transport::internet {

namespace before_deadline_detail {
struct Shared {
  boost::asio::cancellation_signal signal;
  bool expired = false;
};
}  // namespace before_deadline_detail

// `start(token)` starts the operation with `token`; `Value` is what awaiting it gives, a tuple that
// begins with the error code. Empty when the deadline ended the operation.
template <typename Value, typename Start>
boost::asio::awaitable<std::optional<Value>> BeforeDeadline(std::chrono::steady_clock::time_point deadline,
                                                            Start start) {
  namespace asio = boost::asio;
  auto shared = std::make_shared<before_deadline_detail::Shared>();
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The handler owns what it touches: it may run after this frame is gone (a cancelled wait).
  timer.async_wait([shared](const boost::system::error_code& ec) {
    if (ec) return;
    shared->expired = true;
    shared->signal.emit(asio::cancellation_type::terminal);
  });
  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([shared](asio::cancellation_type type) { shared->signal.emit(type); });
  }
  // Named, then awaited: temporaries beside a co_await are not safe with our compiler.
  auto token = asio::bind_cancellation_slot(shared->signal.slot(), kTuple);
  auto operation = start(token);
  Value result = co_await std::move(operation);
  if (outer_slot.is_connected()) outer_slot.clear();
  // An operation that finished just as the timer fired keeps its result.
  if (shared->expired && std::get<0>(result) == asio::error::operation_aborted) co_return std::nullopt;
  co_return result;
}

}  // namespace zerran::transport::internet
