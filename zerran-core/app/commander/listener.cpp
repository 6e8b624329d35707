#include "zerran-core/app/commander/listener.h"

#include <unistd.h>

#include "zerran-core/app/commander/errors.h"

namespace zerran::app::commander {

FdConnection& FdConnection::operator=(FdConnection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FdConnection::~FdConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void Listener::Add(FdConnection conn) {
  std::unique_lock lock(mu_);
  // The serving thread drains the queue at once, so this wait is short; it only bounds a burst.
  cv_.wait(lock, [&] { return done_ || queue_.size() < kQueueSize; });
  if (done_) return;  // conn closes as it goes out of scope
  queue_.push_back(std::move(conn));
  cv_.notify_all();
}

Result<FdConnection> Listener::Accept() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
  if (done_) return unexpected(NewError("listen closed"));
  FdConnection c = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return c;
}

void Listener::Close() {
  std::deque<FdConnection> left;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    left.swap(queue_);
  }
  cv_.notify_all();
}

}  // namespace zerran::app::commander
