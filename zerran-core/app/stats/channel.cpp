/*
 * Passes published values from a bounded queue to each subscriber's own bounded queue through one
 * broadcaster thread. Publish fills the channel queue, Broadcast empties it and Deliver copies
 * each value onward. The channel's mutex guards its queue, subscriber list and running flag, while
 * each Subscriber has a lock of its own. Start must come before Publish, which drops values while
 * the channel is not running.
 */
#include "zerran-core/app/stats/channel.h"

#include "zerran-core/app/stats/errors.h"

namespace zerran::app::stats {

bool Subscriber::TryPush(const std::any& v) {
  std::lock_guard lock(mu_);
  if (closed_ || items_.size() >= capacity_) return false;
  items_.push_back(v);
  // Readers and writers wait on the same condition variable, so waking just one thread could pick
  // one whose condition is still false.
  cv_.notify_all();
  return true;
}

bool Subscriber::Push(const std::any& v) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(v);
  cv_.notify_all();
  return true;
}

std::optional<std::any> Subscriber::Pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  // Tests the items rather than the closed flag, so values queued before Close can still be read.
  if (items_.empty()) return std::nullopt;
  auto v = std::move(items_.front());
  items_.pop_front();
  cv_.notify_all();
  return v;
}

std::optional<std::any> Subscriber::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto v = std::move(items_.front());
  items_.pop_front();
  cv_.notify_all();
  return v;
}

void Subscriber::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

Channel::Channel(ChannelOptions options) : options_(options) {}

Channel::~Channel() { (void)Close(); }

Result<std::shared_ptr<Subscriber>> Channel::Subscribe() {
  std::lock_guard lock(mu_);
  // The limit is inclusive: with a limit of 2 the third call fails.
  if (options_.subscriber_limit > 0 && subscribers_.size() >= static_cast<std::size_t>(options_.subscriber_limit)) {
    return unexpected(NewError("Number of subscribers has reached limit"));
  }
  auto s = std::make_shared<Subscriber>(options_.buffer_size);
  subscribers_.push_back(s);
  return s;
}

// Only takes the queue off the list. It is not closed, and a broadcast that has already copied the
// list may still deliver to it.
void Channel::Unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard lock(mu_);
  std::erase(subscribers_, s);
}

std::vector<std::shared_ptr<Subscriber>> Channel::Subscribers() const {
  std::lock_guard lock(mu_);
  return subscribers_;
}

void Channel::Publish(std::any value) {
  std::unique_lock lock(mu_);
  if (!running_) return;
  if (options_.blocking) {
    cv_.wait(lock, [&] { return !running_ || queue_.size() < options_.queue; });
    if (!running_) return;
  } else if (queue_.size() >= options_.queue) {
    // The publisher does not wait: a waiter thread queues the value once there is room.
    lock.unlock();
    // With 64 values queued, the 65th waits here. The shared pointer keeps the channel alive
    // meanwhile, so the channel must be owned by a shared_ptr. Waiters race for room, so values
    // may be queued out of order.
    std::thread([self = shared_from_this(), v = std::move(value)]() mutable {
      std::unique_lock l(self->mu_);
      self->cv_.wait(l, [&] { return !self->running_ || self->queue_.size() < self->options_.queue; });
      if (!self->running_) return;
      self->queue_.push_back(std::move(v));
      self->cv_.notify_all();
    }).detach();
    return;
  }
  queue_.push_back(std::move(value));
  cv_.notify_all();
}

Result<void> Channel::Start() {
  std::lock_guard lock(mu_);
  if (running_) return {};
  if (broadcaster_.joinable()) broadcaster_.join();
  running_ = true;
  broadcaster_ = std::thread([this] { Broadcast(); });
  return {};
}

Result<void> Channel::Close() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return {};
    running_ = false;
    cv_.notify_all();
  }
  // Joined after the lock is released, because Broadcast needs it to finish. A thread cannot join
  // itself, hence the id check.
  if (broadcaster_.joinable() && broadcaster_.get_id() != std::this_thread::get_id()) broadcaster_.join();
  return {};
}

bool Channel::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Channel::Deliver(const std::shared_ptr<Subscriber>& s, const std::any& v, bool blocking) {
  if (blocking) {
    s->Push(v);
  } else if (!s->TryPush(v)) {
    // The thread owns copies of both, so it does not depend on the channel. It ends when there is
    // room or the subscriber closes.
    std::thread([s, v] { s->Push(v); }).detach();
  }
}

void Channel::Broadcast() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !running_ || !queue_.empty(); });
    if (!running_) break;
    auto v = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    // Delivery works on a copy with the lock released, so a slow subscriber does not hold up
    // Publish or Subscribe on the mutex.
    auto subscribers = subscribers_;
    lock.unlock();
    for (const auto& s : subscribers) Deliver(s, v, options_.blocking);
    lock.lock();
  }
  // Ending the broadcast empties the list and closes its queues, so after a restart readers have
  // to subscribe again.
  auto subscribers = std::move(subscribers_);
  subscribers_.clear();
  lock.unlock();
  for (const auto& s : subscribers) s->Close();
}

}  // namespace zerran::app::stats
