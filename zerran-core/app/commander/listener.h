#pragma once
// The control API's in-engine listener: routed connections (each the server side of a socket pair)
// wait here, at most four at a time, until the serving thread hands them to the gRPC server.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "zerran-core/common/errors/errors.h"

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

  // Waits for room; once the listener is done the connection is closed instead.
  void Add(FdConnection conn);
  // The next queued connection; "listen closed" once done.
  Result<FdConnection> Accept();
  // Fires done and closes every connection still queued.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FdConnection> queue_;
  bool done_ = false;
};

}  // namespace zerran::app::commander
