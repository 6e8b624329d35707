#pragma once
// Running a connection's jobs side by side: Run starts them all and reports the first failure,
// OnSuccess chains two, Close turns "close this object" into a job.
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/common.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::signal::done {
class Instance;
}

namespace zerran::common::task {

using Job = boost::asio::awaitable<Result<void>>;

// Starts every job at once, each as a coroutine of its own on the caller's executor, in the gate
// of `ctx` (so that the engine waits for them when it closes). Returns the first error any job
// reports, "engine closed" when the gate closes first, an "operation canceled" error when the
// caller is cancelled first, or success once all have succeeded. Jobs still running when it returns keep running, so each must own (share) what
// it uses.
Job RunAll(std::vector<Job> jobs, Context ctx = {});

template <typename... Jobs>
Job Run(Jobs... jobs) {
  std::vector<Job> list;
  list.reserve(sizeof...(jobs));
  (list.push_back(std::move(jobs)), ...);
  return RunAll(std::move(list));
}

// RunAll that gives up with "context canceled" once `cancel` is done (an activity timer closes it
// when a connection idles out); jobs still running are left to end as their ends are interrupted.
Job RunAllUntil(std::shared_ptr<signal::done::Instance> cancel, std::vector<Job> jobs, Context ctx = {});

// Runs `first` and, only if it succeeded, `second`.
Job OnSuccess(Job first, Job second);

// Closes the object if it can be closed.
template <typename T>
Job Close(std::shared_ptr<T> object) {
  co_return common::Close(*object);
}

}  // namespace zerran::common::task
