/*
 * Runs each call on its own thread and keeps the threads in a list guarded by lock_. Joining
 * happens outside the lock, so a running call can itself enter Start without deadlock.
 */
#include "tavora/binding_calls.h"

#include <atomic>

namespace tavora {

void BindingCalls::Start(std::function<void()> call) {
  std::list<Call> finished;
  {
    std::scoped_lock hold(lock_);
    for (auto it = calls_.begin(); it != calls_.end();) {
      // Taken before the splice, which moves the node into the other list.
      auto next = std::next(it);
      if (it->finished->load()) finished.splice(finished.end(), calls_, it);
      it = next;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    calls_.push_back(Call{std::thread([call = std::move(call), flag] {
                            call();
                            // Set last, so a thread found finished joins almost immediately.
                            flag->store(true);
                          }),
                          flag});
  }
  for (auto& c : finished) c.thread.join();
}

void BindingCalls::JoinAll() {
  std::list<Call> calls;
  {
    std::scoped_lock hold(lock_);
    calls.swap(calls_);
  }
  for (auto& c : calls) {
    if (c.thread.get_id() == std::this_thread::get_id()) {
      c.thread.detach();
    } else {
      c.thread.join();
    }
  }
}

}  // namespace tavora
