/*
 * Exercises the coroutine events: a notifier that merges signals, a done flag that stays set, a
 * counting semaphore and a deadline, all of which can be raced through WaitAny. Single-threaded
 * tests drive an io_context with RunCoro and use CameBefore to turn "does not happen" into a short
 * time-out. Tests across threads spawn coroutines on IoThread objects and wait on futures with a
 * limit, so that a lost wake-up shows as a failed check.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/signal/deadline.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/notifier.h"
#include "zerran-core/common/signal/semaphore/semaphore.h"

namespace zerran::common::signal {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using zerran::testing::IoThread;
using zerran::testing::RunCoro;

// Waits for the event or a short deadline; true when the event came first.
template <typename Event>
awaitable<bool> CameBefore(Event& event, std::chrono::milliseconds limit) {
  // The event is passed first, so position 0 means that it won and 1 that the deadline did. The
  // deadline runs on the executor of the calling coroutine.
  Deadline deadline(co_await boost::asio::this_coro::executor, limit);
  co_return co_await WaitAny(event, deadline) == 0;
}

TEST(NotifierTest, SignalsMergeIntoOneWakeUp) {
  boost::asio::io_context io;
  Notifier n;
  n.Signal();
  n.Signal();
  // The two signals leave one pending wake-up. This wait uses it up, and the next one finds
  // nothing and runs into its deadline.
  EXPECT_EQ(RunCoro(io, CameBefore(n, 20ms)), true);
  EXPECT_EQ(RunCoro(io, CameBefore(n, 20ms)), false);
}

TEST(NotifierTest, ASignalDuringAWaitWonElsewhereIsKept) {
  boost::asio::io_context io;
  Notifier n;
  // The deadline wins this wait; the notifier must not keep the finished waiter.
  EXPECT_EQ(RunCoro(io, CameBefore(n, 5ms)), false);
  n.Signal();
  EXPECT_EQ(RunCoro(io, CameBefore(n, 20ms)), true);
}

TEST(NotifierTest, WakesAWaiterOnAnotherThreadOnItsOwnExecutor) {
  IoThread waiter_thread;
  Notifier n;
  // The notifier comes in as a parameter, not a capture: the lambda object is a temporary that is
  // gone before the coroutine resumes, while parameters live in the coroutine frame.
  auto waiting = waiter_thread.Spawn([](Notifier& n) -> awaitable<std::thread::id> {
    EXPECT_TRUE(co_await n.Wait());
    co_return std::this_thread::get_id();
  }(n));
  // Gives the waiter time to suspend, so that the signal has to wake it from another thread. If it
  // is late, the signal is kept and the wait still succeeds.
  std::this_thread::sleep_for(10ms);
  n.Signal();  // from the test's thread
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), waiter_thread.id());
}

TEST(NotifierTest, NoWakeUpIsLostAcrossThreads) {
  // A producer signals after each step; the consumer only moves on when woken. Every step must
  // arrive, however the signals and waits interleave.
  IoThread consumer_thread;
  IoThread producer_thread;
  constexpr int kSteps = 2000;
  std::atomic<int> produced{0};
  Notifier n;
  auto consumer = consumer_thread.Spawn([](Notifier& n, std::atomic<int>& produced) -> awaitable<int> {
    int seen = 0;
    while (seen < kSteps) {
      // The counter is read before each wait because one wake-up can stand for several steps. If
      // produced went from 5 to 9 meanwhile, seen jumps to 9 at once. A signal that arrives
      // between this check and the wait stays pending, so the wait returns immediately.
      if (produced.load() > seen) {
        seen = produced.load();
        continue;
      }
      if (!co_await n.Wait()) break;
    }
    co_return seen;
  }(n, produced));
  auto producer = producer_thread.Spawn([](Notifier& n, std::atomic<int>& produced) -> awaitable<bool> {
    for (int i = 0; i < kSteps; ++i) {
      // The step is counted before it is signalled. The other way round, the consumer could wake,
      // see the old count and go back to sleep with no further signal after the last step.
      produced.fetch_add(1);
      n.Signal();
      // Goes through the executor's queue every 16 steps, 125 times in all, so that the signals
      // come in bursts with gaps between them.
      if (i % 16 == 0) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    co_return true;
  }(n, produced));
  ASSERT_EQ(producer.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(consumer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(consumer.get(), kSteps);
}

TEST(DoneTest, CloseReleasesEveryWaiterNowAndLater) {
  IoThread a;
  IoThread b;
  done::Instance d;
  auto wait = [](done::Instance& d) -> awaitable<bool> { co_return co_await d.Wait(); };
  auto first = a.Spawn(wait(d));
  auto second = b.Spawn(wait(d));
  // Lets both waiters suspend first, so Close has to release waits already in progress. The wait
  // started at the end covers the one that comes after Close.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(d.Done());
  EXPECT_TRUE(d.Close());
  EXPECT_TRUE(d.Close());  // later calls do nothing
  EXPECT_TRUE(d.Done());
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(a.Run(wait(d)), true);
}

TEST(SemaphoreTest, TokensAreTakenAndHandedToWaiters) {
  boost::asio::io_context io;
  // Two tokens serve the first two waits and the third times out. One Signal then adds a single
  // token, good for just one more wait.
  semaphore::Instance s(2);
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), true);
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), true);
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), false);
  s.Signal();
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), true);
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), false);
}

TEST(SemaphoreTest, ATokenIsNotLostToACancelledWait) {
  boost::asio::io_context io;
  semaphore::Instance s(0);
  boost::asio::cancellation_signal cancel;
  std::optional<bool> got;
  // co_spawn takes the cancellation slot from its completion handler, so binding it there lets the
  // signal reach the suspended wait.
  boost::asio::co_spawn(io, s.Wait(),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, bool ok) { got = ok; }));
  io.poll();
  cancel.emit(boost::asio::cancellation_type::terminal);
  // poll leaves the context stopped once it runs out of work, and a stopped context would run
  // nothing in the next poll.
  io.restart();
  io.poll();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  // Signalled after the cancelled wait has ended: the token must stay for the next waiter and not
  // go to the one that has left.
  s.Signal();
  EXPECT_EQ(RunCoro(io, CameBefore(s, 20ms)), true);
}

TEST(WaitAnyTest, GivesThePositionOfTheFirstEvent) {
  boost::asio::io_context io;
  Notifier n;
  done::Instance d;
  (void)d.Close();
  auto which = [](Notifier& n, done::Instance& d) -> awaitable<std::size_t> { co_return co_await WaitAny(n, d); };
  // Nothing has signalled the notifier yet, so the closed done flag answers from position 1.
  EXPECT_EQ(RunCoro(io, which(n, d)), 1u);
  // The notifier's flag is checked first and is used up by the wait that takes it.
  n.Signal();
  EXPECT_EQ(RunCoro(io, which(n, d)), 0u);
  EXPECT_EQ(RunCoro(io, which(n, d)), 1u);
}

TEST(WaitAnyTest, AnEventAlreadyThereAnswersWithoutSuspending) {
  // Both waits find their event: the coroutine runs to its end inside the one handler that
  // started it, with no completion posted in between.
  boost::asio::io_context io;
  Notifier n;
  n.Signal();
  done::Instance d;
  (void)d.Close();
  bool finished = false;
  auto both = [](Notifier& n, done::Instance& d, bool& finished) -> awaitable<void> {
    EXPECT_EQ(co_await WaitAny(n), 0u);
    EXPECT_EQ(co_await WaitAny(n, d), 1u);  // the flag was used up by the first wait
    finished = true;
  };
  boost::asio::co_spawn(io, both(n, d, finished), [](std::exception_ptr e) { EXPECT_FALSE(e); });
  EXPECT_EQ(io.run_one(), 1u);
  EXPECT_TRUE(finished);
  io.run();
}

TEST(DeadlineTest, FiresAfterItsDuration) {
  boost::asio::io_context io;
  Notifier never;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCoro(io, CameBefore(never, 30ms)), false);
  // Only the lower bound is checked, since a busy machine may fire the deadline late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace zerran::common::signal
