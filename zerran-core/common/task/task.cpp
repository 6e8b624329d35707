#include "zerran-core/common/task/task.h"

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/signal/done/done.h"

namespace zerran::common::task {
namespace {

inline constexpr errors::Origin NewError{"common/task"};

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
};

std::string ExceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Job RunAll(std::vector<Job> jobs) {
  if (jobs.empty()) co_return Result<void>{};
  auto state = std::make_shared<RunState>();
  state->remaining = jobs.size();
  auto executor = co_await boost::asio::this_coro::executor;
  for (auto& job : jobs) {
    boost::asio::co_spawn(executor, std::move(job), [state](std::exception_ptr e, Result<void> result) {
      if (e) result = unexpected(NewError("task failed: ", ExceptionText(e)));
      state->Report(std::move(result));
    });
  }
  if (!co_await state->finished.Wait()) {
    co_return unexpected(Error(std::make_error_code(std::errc::operation_canceled)));
  }
  std::lock_guard lock(state->mu);
  if (state->first_error) co_return unexpected(*state->first_error);
  co_return Result<void>{};
}

Job RunAllUntil(std::shared_ptr<signal::done::Instance> cancel, std::vector<Job> jobs) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto which = co_await (RunAll(std::move(jobs)) || cancel->Wait());
  if (which.index() == 0) co_return std::get<0>(std::move(which));
  co_return unexpected(NewError("context canceled"));
}

Job OnSuccess(Job first, Job second) {
  auto result = co_await std::move(first);
  if (!result) co_return result;
  co_return co_await std::move(second);
}

}  // namespace zerran::common::task
