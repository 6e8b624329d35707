#include "zerran-core/common/task/task.h"

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/task/errors.h"
#include "zerran-core/common/task/gate.h"

namespace zerran::common::task {
namespace {

// Shared by Run and its jobs, so that jobs outliving Run still have somewhere to report.
struct RunState {
  std::mutex mu;
  std::size_t remaining;
  std::optional<Error> first_error;
  signal::done::Instance finished;

  void Report(Result<void> result) {
    bool finish = false;
    {
      std::lock_guard lock(mu);
      if (!result && !first_error) {
        first_error = std::move(result.error());
        finish = true;
      }
      if (--remaining == 0) finish = true;
    }
    if (finish) (void)finished.Close();
  }

  // The engine is closing: Run gives up at once, so that its caller lets go of the connections
  // the jobs are blocked on, and the jobs end with them.
  void Cancel() {
    bool finish = false;
    {
      std::lock_guard lock(mu);
      if (!first_error) {
        first_error = NewError("engine closed");
        finish = true;
      }
    }
    if (finish) (void)finished.Close();
  }
};

// One job as a session of the gate; however it ends, Run hears of it.
boost::asio::awaitable<void> Report(Job job, std::shared_ptr<RunState> state) {
  Result<void> result;
  try {
    result = co_await std::move(job);
  } catch (...) {
    result = unexpected(NewError("task failed: ", ExceptionText(std::current_exception())));
  }
  state->Report(std::move(result));
}

// RunAll, and with `until` RunAllUntil: one wait on the jobs' end and the signal together, so
// that a relay's connection costs no extra coroutines for the race.
Job RunJobs(std::vector<Job> jobs, Context ctx, std::shared_ptr<signal::done::Instance> until) {
  if (jobs.empty()) co_return Result<void>{};
  auto state = std::make_shared<RunState>();
  state->remaining = jobs.size();
  auto executor = co_await boost::asio::this_coro::executor;
  for (auto& job : jobs) {
    if (!Spawn(ctx, executor, Report(std::move(job), state), [state] { state->Cancel(); })) {
      state->Report(unexpected(NewError("engine closed")));
    }
  }
  std::size_t which = 0;
  if (until) {
    which = co_await signal::WaitAny(state->finished, *until);
  } else {
    which = co_await signal::WaitAny(state->finished);
  }
  if (which == signal::kCancelled) co_return unexpected(Error(std::make_error_code(std::errc::operation_canceled)));
  if (which == 1) co_return unexpected(NewError("context canceled"));
  std::lock_guard lock(state->mu);
  if (state->first_error) co_return unexpected(*state->first_error);
  co_return Result<void>{};
}

}  // namespace

Job RunAll(std::vector<Job> jobs, Context ctx) { return RunJobs(std::move(jobs), std::move(ctx), nullptr); }

Job RunAllUntil(std::shared_ptr<signal::done::Instance> cancel, std::vector<Job> jobs, Context ctx) {
  return RunJobs(std::move(jobs), std::move(ctx), std::move(cancel));
}

Job OnSuccess(Job first, Job second) {
  auto result = co_await std::move(first);
  if (!result) co_return result;
  co_return co_await std::move(second);
}

}  // namespace zerran::common::task
