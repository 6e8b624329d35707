#pragma once
// Chooses the client worker a request goes to: the first one with room, or a new one from the
// factory. A periodic clean-up forgets closed workers.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/mux/client_worker.h"
#include "zerran-core/common/task/periodic.h"

namespace zerran::common::mux {

class WorkerFactory {
 public:
  virtual ~WorkerFactory() = default;
  // A new worker whose connection is opened from `executor`.
  virtual Result<std::shared_ptr<ClientWorker>> Create(const boost::asio::any_io_executor& executor) = 0;
};

class IncrementalWorkerPicker {
 public:
  static constexpr std::chrono::seconds kCleanupInterval{30};

  explicit IncrementalWorkerPicker(std::shared_ptr<WorkerFactory> factory) : factory_(std::move(factory)) {}
  ~IncrementalWorkerPicker();
  IncrementalWorkerPicker(const IncrementalWorkerPicker&) = delete;
  IncrementalWorkerPicker& operator=(const IncrementalWorkerPicker&) = delete;

  // The first worker that is not full (moved to the end of the list, so load spreads), else a new
  // one. A factory failure comes back as it is.
  Result<std::shared_ptr<ClientWorker>> PickAvailable(const boost::asio::any_io_executor& executor);
  // Stops the clean-up and ends every worker.
  void Close();
  std::size_t Workers() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<std::shared_ptr<ClientWorker>> workers;
  };
  static Result<void> Cleanup(State& state);

  std::shared_ptr<WorkerFactory> factory_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<task::Periodic> cleanup_;  // made on first use, under state_->mu
};

}  // namespace zerran::common::mux
