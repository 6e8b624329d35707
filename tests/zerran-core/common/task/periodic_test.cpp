/*
 * Runs periodic tasks on a real I/O thread at short intervals and counts their runs in an atomic
 * shared with the test thread. Since the clock is real, later runs are checked by polling or by
 * bounds, not by exact counts. Only the first run can be checked exactly, because it happens
 * inside Start.
 */
#include "zerran-core/common/task/periodic.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/coro.h"

namespace zerran::common::task {
namespace {

using namespace std::chrono_literals;
using zerran::testing::IoThread;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  // Asks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

TEST(PeriodicTest, RunsNowAndThenEveryIntervalUntilClosed) {
  IoThread thread;
  std::atomic<int> runs{0};
  auto p = Periodic::New(thread.io().get_executor(), 10ms, [&]() -> Result<void> {
    ++runs;
    return {};
  });
  ASSERT_TRUE(p->Start());
  EXPECT_EQ(runs.load(), 1);  // the first run happens inside Start
  ASSERT_TRUE(p->Start());    // already running: nothing more
  EXPECT_EQ(runs.load(), 1);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 4; }));
  ASSERT_TRUE(p->Close());
  const int at_close = runs.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(runs.load(), at_close + 1);  // at most a run that was already under way
}

TEST(PeriodicTest, AFailureStopsIt) {
  IoThread thread;
  std::atomic<int> runs{0};
  auto failing = Periodic::New(thread.io().get_executor(), 10ms, [&]() -> Result<void> {
    if (++runs == 3) return unexpected(Error("test", "broken"));
    return {};
  });
  ASSERT_TRUE(failing->Start());
  ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 3; }));
  // Six intervals long: a schedule that survived the failure would push the count past 3.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.load(), 3);

  // The very first run fails here, so Start itself has to hand back the error.
  auto first = Periodic::New(thread.io().get_executor(), 10ms, []() -> Result<void> { return unexpected(Error("test", "at once")); });
  auto started = first->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "test: at once");
}

TEST(PeriodicTest, CloseAndStartAgainKeepsOneSchedule) {
  IoThread thread;
  std::atomic<int> runs{0};
  auto p = Periodic::New(thread.io().get_executor(), 40ms, [&]() -> Result<void> {
    ++runs;
    return {};
  });
  ASSERT_TRUE(p->Start());
  // Closes while the first timer is still pending; if that timer survived, the next Start would
  // add a second chain.
  ASSERT_TRUE(p->Close());
  ASSERT_TRUE(p->Start());
  // Drops the two runs made inside the Start calls, leaving timer runs only: 220 ms / 40 ms gives
  // about 5.
  runs = 0;
  std::this_thread::sleep_for(220ms);
  ASSERT_TRUE(p->Close());
  // One chain runs about five times here; two chains would run about ten.
  EXPECT_LE(runs.load(), 7);
  EXPECT_GE(runs.load(), 2);
}

}  // namespace
}  // namespace zerran::common::task
