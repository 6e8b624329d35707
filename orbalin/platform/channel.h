#pragma once
// The notice queues of the desktop program: a blocking channel with close, and a select over
// several of them. Send is unbuffered: it returns once a receiver took
// the value. Post queues without waiting, for senders that must never block (a tray's own thread
// reporting clicks: one notice per click, none lost).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace orbalin::platform {

struct Unit {};

// Wakes a Select that waits on several channels. A wake that comes before the wait is kept.
class Waker {
 public:
  void Wake() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
    fired_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class Selectable {
 public:
  virtual ~Selectable() = default;
  // A value waits, or the channel is closed (a closed channel is always ready).
  virtual bool Ready() = 0;
  virtual void Watch(Waker* waker) = 0;
  virtual void Unwatch(Waker* waker) = 0;
};

template <class T>
class Channel final : public Selectable {
 public:
  // Waits until a receiver took the value: true; false when the channel is or gets closed first.
  bool Send(T value) {
    auto slot = std::make_shared<Slot>(Slot{std::move(value)});
    std::unique_lock lock(mu_);
    if (closed_) return false;
    queue_.push_back(slot);
    NotifyLocked();
    taken_.wait(lock, [&] { return slot->taken || closed_; });
    return slot->taken;
  }

  // Queues the value and returns at once; false when the channel is closed.
  bool Post(T value) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::make_shared<Slot>(Slot{std::move(value)}));
    NotifyLocked();
    return true;
  }

  // Waits for a value; none once the channel is closed.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    return TakeLocked();
  }

  // A waiting value, without waiting. `closed` tells whether none came because of a close.
  std::optional<T> TryReceive(bool* closed = nullptr) {
    std::lock_guard lock(mu_);
    if (closed) *closed = closed_;
    if (closed_ || queue_.empty()) return std::nullopt;
    return TakeLocked();
  }

  // Ends the channel: waiting values are dropped, their senders return false, receivers get none.
  // Closing twice does nothing.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    NotifyLocked();
    taken_.notify_all();
  }

  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  bool Ready() override {
    std::lock_guard lock(mu_);
    return closed_ || !queue_.empty();
  }
  void Watch(Waker* waker) override {
    std::lock_guard lock(mu_);
    watchers_.push_back(waker);
  }
  void Unwatch(Waker* waker) override {
    std::lock_guard lock(mu_);
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), waker), watchers_.end());
  }

 private:
  struct Slot {
    T value;
    bool taken = false;
  };

  T TakeLocked() {
    auto slot = queue_.front();
    queue_.pop_front();
    slot->taken = true;
    taken_.notify_all();
    return std::move(slot->value);
  }
  void NotifyLocked() {
    ready_.notify_all();
    for (auto* waker : watchers_) waker->Wake();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable taken_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::vector<Waker*> watchers_;
  bool closed_ = false;
};

// Waits until one of the sources is ready and returns its index; when several are ready, one of
// them is taken at random (as a select over channels does). The caller then receives from that source.
inline std::size_t Select(std::span<Selectable* const> sources) {
  Waker waker;
  for (auto* source : sources) source->Watch(&waker);
  thread_local std::mt19937 random{std::random_device{}()};
  std::size_t chosen = 0;
  std::vector<std::size_t> ready;
  for (;;) {
    ready.clear();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i]->Ready()) ready.push_back(i);
    }
    if (!ready.empty()) {
      chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(random)];
      break;
    }
    waker.Wait();
  }
  for (auto* source : sources) source->Unwatch(&waker);
  return chosen;
}

}  // namespace orbalin::platform
