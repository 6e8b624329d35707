#pragma once
// A one-shot notice that any number of threads can wait for: "the browser process has exited".
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavora {

class Notice {
 public:
  void Fire() {
    {
      std::scoped_lock hold(lock_);
      fired_ = true;
    }
    changed_.notify_all();
  }
  bool Fired() const {
    std::scoped_lock hold(lock_);
    return fired_;
  }
  void Wait() const {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return fired_; });
  }
  // True when the notice fired within `limit`.
  bool WaitFor(std::chrono::milliseconds limit) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, limit, [this] { return fired_; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool fired_ = false;
};

}  // namespace tavora
