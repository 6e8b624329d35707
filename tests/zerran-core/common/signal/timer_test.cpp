#include "zerran-core/common/signal/timer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"

namespace zerran::common::signal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zerran::testing::IoThread;

// Counts the action's runs and remembers when the first one happened.
struct Fired {
  std::atomic<int> count{0};
  std::atomic<Clock::rep> at{0};
  std::function<void()> Action() {
    return [this] {
      if (count.fetch_add(1) == 0) at = Clock::now().time_since_epoch().count();
    };
  }
  Clock::duration After(Clock::time_point start) const { return Clock::time_point(Clock::duration(at.load())) - start; }
  // Waits (bounded) until it has run.
  bool WaitFor(Clock::duration limit) const {
    const auto end = Clock::now() + limit;
    while (count.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(2ms);
    return count.load() > 0;
  }
};

TEST(ActivityTimerTest, ZeroTimeoutRunsTheActionAtOnce) {
  boost::asio::io_context io;
  Fired fired;
  auto timer = CancelAfterInactivity(io.get_executor(), fired.Action(), 0s);
  EXPECT_EQ(fired.count.load(), 1);
  timer->SetTimeout(0s);
  timer->SetTimeout(10ms);
  io.run_for(50ms);
  EXPECT_EQ(fired.count.load(), 1);  // at most once
}

TEST(ActivityTimerTest, FiresBetweenOneAndTwoTimeoutsWithoutActivity) {
  IoThread thread;
  Fired fired;
  const auto d = 60ms;
  const auto start = Clock::now();
  auto timer = CancelAfterInactivity(thread.io().get_executor(), fired.Action(), d);
  ASSERT_TRUE(fired.WaitFor(2s));
  EXPECT_GE(fired.After(start), d);
  // 2d plus generous room for a loaded machine; the point is that it fires by itself.
  EXPECT_LT(fired.After(start), 2 * d + 500ms);
}

TEST(ActivityTimerTest, ActivityKeepsItFromFiring) {
  IoThread thread;
  Fired fired;
  auto timer = CancelAfterInactivity(thread.io().get_executor(), fired.Action(), 50ms);
  for (int i = 0; i < 15; ++i) {
    timer->Update();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fired.count.load(), 0);
  timer->Update();
  const auto idle_since = Clock::now();
  ASSERT_TRUE(fired.WaitFor(2s));
  EXPECT_GE(fired.After(idle_since), 50ms);
}

TEST(ActivityTimerTest, SetTimeoutReplacesTheSchedule) {
  IoThread thread;
  {
    Fired fired;
    auto timer = CancelAfterInactivity(thread.io().get_executor(), fired.Action(), 10s);
    const auto start = Clock::now();
    timer->SetTimeout(30ms);  // shortened, as when one direction of a connection ends
    ASSERT_TRUE(fired.WaitFor(2s));
    EXPECT_LT(fired.After(start), 1s);
  }
  {
    Fired fired;
    auto timer = CancelAfterInactivity(thread.io().get_executor(), fired.Action(), 20ms);
    timer->SetTimeout(10s);  // the short schedule must be gone
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fired.count.load(), 0);
  }
}

// Checks due within one sixteenth of their interval come due together, never earlier and at most
// that sixteenth later.
TEST(ActivityTimerTest, ExpiriesFallOnAGridOfASixteenthOfTheInterval) {
  const Clock::time_point base(150s);  // on every grid below
  const struct {
    Clock::duration offset, interval, expected;
  } cases[] = {
      {0ms, 1600ms, 0ms},          // already on the grid: unchanged
      {1ns, 1600ms, 100ms},        // just past a point: the next one
      {99ms, 1600ms, 100ms},       // the same point as the line above
      {100ms, 1600ms, 100ms},      //
      {101ms, 1600ms, 200ms},      //
      {7ns, 15ns, 7ns},            // a grid of nothing: unchanged
      {250ms, 300s, 18750ms},      // a long idle time-out: a coarse grid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset.count() << ", interval " << c.interval.count());
    EXPECT_EQ(OnGrid(base + c.offset, c.interval), base + c.expected);
  }
}

TEST(ActivityTimerTest, ATimerNobodyKeepsStopsChecking) {
  IoThread thread;
  Fired fired;
  CancelAfterInactivity(thread.io().get_executor(), fired.Action(), 10ms).reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fired.count.load(), 0);
}

}  // namespace
}  // namespace zerran::common::signal
