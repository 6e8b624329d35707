#pragma once
// Socket objects are not safe to touch from two threads, so a listener's socket is closed on the
// thread that runs its I/O; the caller waits, so the port is free once Close returns.
#include <functional>

#include <boost/asio/any_io_executor.hpp>

namespace zerran::transport::internet {

// Runs fn on the executor and waits for it to finish; runs it at once when the caller already is
// on that executor's thread. The executor's context must be running.
void RunOn(const boost::asio::any_io_executor& exec, const std::function<void()>& fn);

}  // namespace zerran::transport::internet
