#pragma once
// The threads that run page-function calls, one per call, so a slow program function never
// stalls the read loop. Finished ones are joined as new ones start; the rest at the end.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tavora {

class BindingCalls {
 public:
  BindingCalls() = default;
  BindingCalls(const BindingCalls&) = delete;
  BindingCalls& operator=(const BindingCalls&) = delete;
  ~BindingCalls() { JoinAll(); }

  void Start(std::function<void()> call);
  // Waits for every call. A page function must not end its own window; should one do so, its
  // thread is let go rather than waiting for itself.
  void JoinAll();

 private:
  struct Call {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex lock_;
  std::list<Call> calls_;
};

}  // namespace tavora
