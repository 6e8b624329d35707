#pragma once
// Running coroutines in tests: RunCoro drives one to completion on a given io_context (bounded in
// time), IoThread runs an io_context on a thread of its own for tests that cross threads.
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zerran::testing {

// Runs the coroutine on io until it finishes (at most `limit`) and returns its value; a coroutine
// that does not finish in time fails the test and gives nullopt.
template <typename T>
std::optional<T> RunCoro(boost::asio::io_context& io, boost::asio::awaitable<T> coro,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!result && !error && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  if (error) std::rethrow_exception(error);
  EXPECT_TRUE(result.has_value()) << "coroutine did not finish in time";
  return result;
}

inline void RunCoro(boost::asio::io_context& io, boost::asio::awaitable<void> coro,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto wrapped = [](boost::asio::awaitable<void> c) -> boost::asio::awaitable<bool> {
    co_await std::move(c);
    co_return true;
  };
  RunCoro(io, wrapped(std::move(coro)), limit);
}

// Runs io until it has nothing left to do, at most `limit`; false when work remains. A test that
// drives one piece alone plays the engine's part at its end: once it has let go of what it gave
// the piece, whatever the piece started must end, or it would stay suspended and leak.
inline bool RunUntilIdle(boost::asio::io_context& io, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!io.stopped() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
  return io.stopped();
}

// An io_context run by its own thread until the IoThread is destroyed.
class IoThread {
 public:
  IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }
  std::thread::id id() const { return thread_.get_id(); }

  // Runs the coroutine there and waits for its value (at most `limit`).
  template <typename T>
  std::optional<T> Run(boost::asio::awaitable<T> coro, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto future = Spawn(std::move(coro));
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "coroutine did not finish in time";
      return std::nullopt;
    }
    return future.get();
  }

  // Starts the coroutine there; the future gets its value.
  template <typename T>
  std::future<T> Spawn(boost::asio::awaitable<T> coro) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(io_, std::move(coro), [promise](std::exception_ptr e, T value) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value(std::move(value));
      }
    });
    return future;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace zerran::testing
