#pragma once
// The engine's threads: one io_context per core, each run by one thread for the life of the
// process. Listeners hand each accepted connection to the next context in turn and every
// coroutine of that connection stays there.
#include <boost/asio/any_io_executor.hpp>

namespace zerran::common::runtime {

// The next context's executor, round robin. The threads start on first use.
boost::asio::any_io_executor NextExecutor();

// How many contexts run (at least one).
std::size_t PoolSize();

// Whether the calling thread is one of the pool's: it must not block waiting for connections,
// which may need that very thread to end.
bool OnPoolThread();

}  // namespace zerran::common::runtime
