#pragma once
// The engine's threads: one io_context per core, each run by one thread for the life of the
// process. A listener serves each accepted connection on the thread that accepted it while that
// thread is not much busier than the others, and every coroutine of the connection stays there:
// work that stays on one thread needs no wake-up of another, which on small machines costs more
// than the work itself.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/context/context.h"

namespace zerran::common::runtime {

// The next context's executor, round robin. The threads start on first use.
boost::asio::any_io_executor NextExecutor();

// How many contexts run (at least one).
std::size_t PoolSize();

// Whether the calling thread is one of the pool's: it must not block waiting for connections,
// which may need that very thread to end.
bool OnPoolThread();

// One connection's share of its thread's load. A connection counts while both its directions
// are open; it stops counting when one has ended (what is left only lingers) or when it ends.
class ConnectionLoad {
 public:
  explicit ConnectionLoad(std::atomic<std::size_t>& live) : live_(&live) {
    live_->fetch_add(1, std::memory_order_relaxed);
  }
  ~ConnectionLoad() { Release(); }
  ConnectionLoad(const ConnectionLoad&) = delete;
  ConnectionLoad& operator=(const ConnectionLoad&) = delete;
  // Stops counting; only the first call counts. Called on the connection's thread.
  void Release() {
    if (auto* live = std::exchange(live_, nullptr)) live->fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::size_t>* live_;
};

// The thread chosen for the next connection of a listener.
struct Placement {
  boost::asio::any_io_executor executor;
  std::atomic<std::size_t>* live = nullptr;
  // The load of a connection accepted there; taken once it is accepted, so a listener waiting for
  // one does not count.
  std::shared_ptr<ConnectionLoad> Count() const { return std::make_shared<ConnectionLoad>(*live); }
};

// Where the next connection should run: the calling pool thread unless it serves more than two
// live connections beyond the least busy one (then that one); off the pool, the least busy one.
Placement PlaceConnection();

// The choice itself: `live` holds each thread's live connections, `local` the calling thread.
std::size_t ChooseThread(std::span<const std::size_t> live, std::optional<std::size_t> local);

// The load travels in the connection's context, so that its relay can release it.
[[nodiscard]] Context ContextWithLoad(const Context& ctx, std::shared_ptr<ConnectionLoad> load);
// Releases the load of the connection in `ctx`, if it has one.
void ReleaseLoad(const Context& ctx);

}  // namespace zerran::common::runtime
