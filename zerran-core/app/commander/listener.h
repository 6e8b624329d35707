#pragma once
// The control API's in-engine listener: routed connections (each the server side of a socket pair)
// wait here, at most four at a time, until the serving thread hands them to the gRPC server. The
// engine's threads add without blocking: a dispatch that finds the queue full suspends until there
// is room, and the thread serves other connections meanwhile.
#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/semaphore/semaphore.h"

namespace zerran::app::commander {

// Owns one socket descriptor; closes it unless released.
class FdConnection {
 public:
  explicit FdConnection(int fd) : fd_(fd) {}
  FdConnection(FdConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FdConnection& operator=(FdConnection&& o) noexcept;
  FdConnection(const FdConnection&) = delete;
  FdConnection& operator=(const FdConnection&) = delete;
  ~FdConnection();
  int Release() { return std::exchange(fd_, -1); }
  int Get() const { return fd_; }

 private:
  int fd_;
};

class Listener {
 public:
  static constexpr std::size_t kQueueSize = 4;

  // Waits (suspended, never blocking the thread) for room; true once queued. Once the listener is
  // done the connection is closed instead and the answer is false.
  boost::asio::awaitable<bool> Add(FdConnection conn);
  // The next queued connection, blocking the calling thread (the serving thread) until one is
  // there; "listen closed" once done.
  Result<FdConnection> Accept();
  // Fires done and closes every connection still queued.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FdConnection> queue_;
  bool done_ = false;
  // A token per free place in the queue; `closed_` wakes every waiting Add at the end.
  common::signal::semaphore::Instance room_{kQueueSize};
  common::signal::done::Instance closed_;
};

}  // namespace zerran::app::commander
