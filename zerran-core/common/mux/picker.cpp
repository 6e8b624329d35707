/*
 * Keeps a list of workers and gives out one with room, creating another when all are full or
 * closed. The list lives in State under its mutex, apart from the picker, so that the periodic
 * clean-up can hold it weakly and find out that the picker is gone. Close empties the list before
 * it ends the workers, so a second call straight after, such as the destructor's, finds nothing
 * left to do.
 */
#include "zerran-core/common/mux/picker.h"

#include <algorithm>

#include "zerran-core/common/mux/errors.h"

namespace zerran::common::mux {

IncrementalWorkerPicker::~IncrementalWorkerPicker() { Close(); }

Result<void> IncrementalWorkerPicker::Cleanup(State& state) {
  std::lock_guard lock(state.mu);
  std::erase_if(state.workers, [](const auto& w) { return w->Closed(); });
  // Stops the task; the next new worker starts it again.
  if (state.workers.empty()) return unexpected(NewError("no worker"));
  return {};
}

Result<std::shared_ptr<ClientWorker>> IncrementalWorkerPicker::PickAvailable(
    const boost::asio::any_io_executor& executor) {
  std::shared_ptr<ClientWorker> picked;
  std::shared_ptr<task::Periodic> cleanup;
  {
    std::lock_guard lock(state_->mu);
    auto& workers = state_->workers;
    auto it = std::find_if(workers.begin(), workers.end(), [](const auto& w) { return !w->IsFull(); });
    if (it != workers.end()) {
      picked = *it;
      // With A full and B and C free, B is picked and the order becomes A, C, B.
      workers.erase(it);
      workers.push_back(picked);
      return picked;
    }
    std::erase_if(workers, [](const auto& w) { return w->Closed(); });
    // The factory runs with the lock held, so it must not call back into this picker.
    auto created = factory_->Create(executor);
    if (!created) return unexpected(std::move(created.error()));
    picked = std::move(*created);
    workers.push_back(picked);
    if (!cleanup_) {
      cleanup_ = task::Periodic::New(executor, kCleanupInterval,
                                     [weak = std::weak_ptr<State>(state_)]() -> Result<void> {
                                       auto state = weak.lock();
                                       if (!state) return unexpected(NewError("no worker"));
                                       return Cleanup(*state);
                                     });
    }
    // Copied under the lock, since Close may move the member away before Start is called.
    cleanup = cleanup_;
  }
  // Outside the lock: starting runs the clean-up once right here, and it takes the lock.
  (void)cleanup->Start();
  return picked;
}

void IncrementalWorkerPicker::Close() {
  std::vector<std::shared_ptr<ClientWorker>> workers;
  std::shared_ptr<task::Periodic> cleanup;
  {
    std::lock_guard lock(state_->mu);
    workers.swap(state_->workers);
    cleanup = std::move(cleanup_);
  }
  if (cleanup) (void)cleanup->Close();
  for (auto& w : workers) w->End(NewError("the mux client is closed"));
}

std::size_t IncrementalWorkerPicker::Workers() const {
  std::lock_guard lock(state_->mu);
  return state_->workers.size();
}

}  // namespace zerran::common::mux
