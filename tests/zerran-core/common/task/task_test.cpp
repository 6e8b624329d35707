/*
 * Drives Run, OnSuccess and Close on an io_context that each test owns, so the order in which jobs
 * end follows from executor turns and not from time. Jobs note their end in a shared log or flag.
 * These are held by shared_ptr because a job may outlive the call that started it, as it does when
 * Run returns early or its caller is cancelled.
 */
#include "zerran-core/common/task/task.h"

#include <chrono>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/signal/done/done.h"

namespace zerran::common::task {
namespace {

using zerran::testing::RunCoro;

// Posting puts the rest of the coroutine at the back of the executor's queue, so other ready jobs
// get a turn first.
boost::asio::awaitable<void> Yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Finishes with `result` after `steps` turns of the executor, noting when it ended.
Job Step(int steps, Result<void> result, std::shared_ptr<std::vector<int>> log, int id) {
  for (int i = 0; i < steps; ++i) co_await Yield();
  log->push_back(id);
  co_return result;
}

// Finishes only once `release` is closed; it holds what it uses.
Job Blocked(std::shared_ptr<signal::done::Instance> release, std::shared_ptr<bool> finished) {
  // The outcome of the wait is dropped: the flag is set as soon as the wait returns.
  co_await release->Wait();
  *finished = true;
  co_return Result<void>{};
}

TEST(RunTest, SucceedsOnceEveryJobHas) {
  boost::asio::io_context io;
  auto log = std::make_shared<std::vector<int>>();
  // With 3, 1 and 5 turns the jobs end in the order 2, 1, 3, which also shows that they run side
  // by side; one after another would log 1, 2, 3.
  auto result = RunCoro(io, task::Run(Step(3, {}, log, 1), Step(1, {}, log, 2), Step(5, {}, log, 3)));
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(*log, (std::vector<int>{2, 1, 3}));
}

TEST(RunTest, ReturnsTheFirstFailureWhileOthersStillRun) {
  boost::asio::io_context io;
  auto log = std::make_shared<std::vector<int>>();
  auto release = std::make_shared<signal::done::Instance>();
  auto finished = std::make_shared<bool>(false);
  // The blocked job comes first in the list and never ends by itself, so Run must react to
  // whichever job fails first: id 1 after 2 turns, before id 2 after 4.
  auto result = RunCoro(io, task::Run(Blocked(release, finished), Step(2, unexpected(Error("test", "first")), log, 1),
                                Step(4, unexpected(Error("test", "second")), log, 2)));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "test: first");
  EXPECT_FALSE(*finished);
  // The others go on after Run returned, and finish safely.
  (void)release->Close();
  // A stopped io_context returns from run_for at once, so it has to be restarted before the
  // leftover jobs can go on.
  io.restart();
  io.run_for(std::chrono::seconds(1));
  EXPECT_TRUE(*finished);
  EXPECT_EQ(*log, (std::vector<int>{1, 2}));
}

TEST(RunTest, ACancelledCallerStopsWaiting) {
  boost::asio::io_context io;
  auto release = std::make_shared<signal::done::Instance>();
  auto finished = std::make_shared<bool>(false);
  boost::asio::cancellation_signal cancel;
  // Stays empty until the completion handler has run, which tells "still waiting" apart from
  // "ended with an error".
  std::optional<Result<void>> got;
  boost::asio::co_spawn(io, task::Run(Blocked(release, finished)),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Result<void> r) { got = r; }));
  // Runs what is ready without blocking, which takes Run as far as its wait on the blocked job.
  io.poll();
  EXPECT_FALSE(got);
  // Emitted from the thread that also polls the io_context, as a cancellation signal is not
  // thread-safe. The slot bound to the completion handler carries it into the coroutine.
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().Code(), std::make_error_code(std::errc::operation_canceled));
  (void)release->Close();
  io.restart();
  io.run_for(std::chrono::seconds(1));
  // Cancelling ended only the caller's wait; the job still finished after its release.
  EXPECT_TRUE(*finished);
}

TEST(OnSuccessTest, RunsTheSecondOnlyAfterASuccess) {
  boost::asio::io_context io;
  auto log = std::make_shared<std::vector<int>>();
  auto ok = RunCoro(io, OnSuccess(Step(0, {}, log, 1), Step(0, {}, log, 2)));
  ASSERT_TRUE(ok && *ok);
  // The second awaitable exists already, but its body starts only when it is awaited, so the
  // missing 4 in the log shows that it never ran.
  auto failed = RunCoro(io, OnSuccess(Step(0, unexpected(Error("test", "no")), log, 3), Step(0, {}, log, 4)));
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().Text(), "test: no");
  EXPECT_EQ(*log, (std::vector<int>{1, 2, 3}));
}

TEST(CloseTest, ClosesWhatCanBeClosed) {
  struct Door final : Closable {
    Result<void> Close() override {
      closed = true;
      return unexpected(Error("test", "stuck"));
    }
    bool closed = false;
  };
  // Polymorphic but not Closable, so there is nothing to close, and that counts as success.
  struct Wall {
    virtual ~Wall() = default;
  };
  boost::asio::io_context io;
  auto door = std::make_shared<Door>();
  auto result = RunCoro(io, task::Close(door));
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(door->closed);
  auto wall = RunCoro(io, task::Close(std::make_shared<Wall>()));
  EXPECT_TRUE(wall && *wall);
}

}  // namespace
}  // namespace zerran::common::task
