#pragma once
// A publish/subscribe channel: published values queue (at most 64) and a broadcast thread hands
// each to every subscriber's queue. Non-blocking delivery never makes the publisher wait: when a
// queue is full, a separate waiter thread delivers the value later.
#include <any>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zerran-core/features/stats/stats.h"

namespace zerran::app::stats {

// A bounded queue of values that a subscriber reads; closed when the channel ends.
class Subscriber {
 public:
  explicit Subscriber(std::size_t capacity) : capacity_(capacity) {}
  bool TryPush(const std::any& v);
  // Waits for room; false when the queue was closed.
  bool Push(const std::any& v);
  // Waits for a value; nullopt once closed and drained.
  std::optional<std::any> Pop();
  std::optional<std::any> TryPop();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::any> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

struct ChannelOptions {
  std::size_t queue = 64;
  int subscriber_limit = 0;  // 0 or less: no limit
  std::size_t buffer_size = 64;
  bool blocking = false;
};

class Channel final : public features::stats::Channel, public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(ChannelOptions options = {});
  ~Channel() override;

  Result<std::shared_ptr<Subscriber>> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscriber>& s);
  std::vector<std::shared_ptr<Subscriber>> Subscribers() const;
  void Publish(std::any value);
  Result<void> Start();
  Result<void> Close();
  bool Running() const;

 private:
  void Broadcast();
  static void Deliver(const std::shared_ptr<Subscriber>& s, const std::any& v, bool blocking);

  ChannelOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::any> queue_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool running_ = false;
  std::thread broadcaster_;
};

}  // namespace zerran::app::stats
