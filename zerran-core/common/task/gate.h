#pragma once
// The sessions an owner started (an engine, a listener, a worker): every coroutine that outlives
// the call that started it goes through a gate, so the owner can end them all. Closing a gate
// refuses new sessions and cancels the running ones, each by the action it was started with
// (close its connection, interrupt its pipes), and closes the gates made under it; Wait returns
// once every session of the gate and of the gates under it has ended. A session that ends by an
// exception is logged with its session ID, never dropped.
//
// The gate travels in the context: Spawn finds it there, so a dispatch or a relay started deep in
// a connection belongs to the engine that accepted the connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"

namespace zerran::common::task {

class Gate : public std::enable_shared_from_this<Gate> {
 public:
  using Cancel = std::function<void()>;

  // A gate of its own, or one under `parent` (its sessions count in the parent's Wait and closing
  // the parent closes it).
  static std::shared_ptr<Gate> New(std::shared_ptr<Gate> parent = nullptr);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Starts `work` on `executor`; `cancel`, when given, is what Close does to end it early and runs
  // on `executor`. Once the gate is closed nothing starts: `cancel` runs instead (so that what the
  // work would have served is let go) and the result is false.
  bool Spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work, Cancel cancel = {},
             std::uint32_t session_id = 0);

  // Refuses new sessions and cancels the running ones here and below. Safe from any thread, more
  // than once.
  void Close();
  // Blocks until no session here or below runs, or `limit` has passed (false then). Must not be
  // called on a thread that runs sessions, which could then never end.
  bool Wait(std::chrono::steady_clock::duration limit);

  bool Closed() const;
  // Sessions running here and below.
  std::size_t Running() const;

 private:
  explicit Gate(std::shared_ptr<Gate> parent) : parent_(std::move(parent)) {}
  void Started();
  void Ended(std::uint64_t id);

  std::shared_ptr<Gate> parent_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  std::size_t running_ = 0;  // sessions here and below
  std::uint64_t next_id_ = 0;
  struct Session {
    boost::asio::any_io_executor executor;
    Cancel cancel;
  };
  std::unordered_map<std::uint64_t, Session> sessions_;
  std::vector<std::weak_ptr<Gate>> children_;
};

[[nodiscard]] Context ContextWithGate(const Context& ctx, std::shared_ptr<Gate> gate);
std::shared_ptr<Gate> GateFromContext(const Context& ctx);

// Starts a session in the context's gate; without one (a test driving a piece alone) the session
// runs on its own, still with its exception logged. False when the gate is closed.
bool Spawn(const Context& ctx, const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work,
           Gate::Cancel cancel = {});

}  // namespace zerran::common::task
