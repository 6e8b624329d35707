#pragma once
// Repeating an operation that may fail, with growing waits in between.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::retry {

inline constexpr errors::Origin NewError{"common/retry"};

// "[first second ...]": the failures in the order they happened.
inline std::string ListText(const std::vector<Error>& errs) {
  std::string out = "[";
  for (std::size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) out += " ";
    out += errs[i].Text();
  }
  return out + "]";
}

// Runs `attempt` (a callable giving an awaitable Result) up to `attempts` times and returns its
// first success. After the n-th failure, counting from 0, it waits n × step (after the last one
// too). When every attempt failed: an error listing the distinct failures (one equal to the one
// before it is not listed again), caused by "all retry attempts failed".
template <typename Attempt>
auto ExponentialBackoff(int attempts, std::chrono::milliseconds step, Attempt attempt) -> decltype(attempt()) {
  std::vector<Error> failures;
  for (int n = 0; n < attempts; ++n) {
    auto result = co_await attempt();
    if (result) co_return result;
    if (failures.empty() || failures.back().Text() != result.error().Text()) failures.push_back(std::move(result.error()));
    if (const auto delay = step * n; delay.count() > 0) {
      boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, delay);
      (void)co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }
  co_return unexpected(NewError(ListText(failures)).Base(NewError("all retry attempts failed")));
}

}  // namespace zerran::common::retry
