#pragma once
// The ready callback's thread, shared by the tray backends. After the exit callback has closed
// the notice queues the menu loop ends, so the thread is joined; one still busy after a grace
// period (a call that never returns) is left to the end of the process instead of blocking it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orbalin::platform {

class ReadyThread {
 public:
  ReadyThread() = default;
  ReadyThread(const ReadyThread&) = delete;
  ReadyThread& operator=(const ReadyThread&) = delete;
  ~ReadyThread() { Finish(std::chrono::seconds(2)); }

  void Start(std::function<void()> on_ready) {
    auto state = state_;
    thread_ = std::thread([state, on_ready = std::move(on_ready)] {
      if (on_ready) on_ready();
      std::lock_guard lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    });
  }

  void Finish(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return;
    std::unique_lock lock(state_->mu);
    if (state_->cv.wait_for(lock, grace, [&] { return state_->done; })) {
      lock.unlock();
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace orbalin::platform
