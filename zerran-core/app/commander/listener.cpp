/*
 * Passes descriptors from coroutines to a blocking thread through a queue guarded by mu_. Add
 * takes a place from room_ before it queues, Accept gives the place back once it has taken an
 * entry, and Close ends both sides.
 */
#include "zerran-core/app/commander/listener.h"

#include <unistd.h>

#include "zerran-core/app/commander/errors.h"
#include "zerran-core/common/signal/waiter.h"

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

boost::asio::awaitable<bool> Listener::Add(FdConnection conn) {
  // Either a place in the queue or the end; conn closes as it goes out of scope on the end.
  if (co_await common::signal::WaitAny(room_, closed_) != 0) co_return false;
  std::lock_guard lock(mu_);
  // Close may have run between the wait and the lock, so the end is checked again under the mutex.
  if (done_) co_return false;
  queue_.push_back(std::move(conn));
  cv_.notify_all();
  co_return true;
}

Result<FdConnection> Listener::Accept() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
  if (done_) return unexpected(NewError("listen closed"));
  FdConnection c = std::move(queue_.front());
  queue_.pop_front();
  room_.Signal();
  return c;
}

void Listener::Close() {
  // Declared outside the lock, so the descriptors are closed after mu_ is released.
  std::deque<FdConnection> left;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    left.swap(queue_);
  }
  (void)closed_.Close();
  cv_.notify_all();
}

}  // namespace zerran::app::commander
