/*
 * Checks counters under real threads, the manager that registers counters and channels by name,
 * and the delivery of published values to subscribers. The manager hands out shared pointers, and
 * its Start and Close carry over to the channels it holds. A published value travels through the
 * channel into a separate queue for each subscriber, which the tests empty with Pop or TryPop.
 * Channel tests that publish call Start first.
 */
#include "zerran-core/app/stats/stats.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <thread>
#include <vector>

#include "support/capture_log.h"
#include "zerran-core/app/stats/config.pb.h"

namespace zerran::app::stats {
namespace {

// Eight threads add 3 twenty thousand times each, so the total must be 480000; an addition that
// was not atomic would lose some and end lower.
TEST(CounterTest, ConcurrentAddsLoseNothing) {
  Counter c;
  constexpr int kThreads = 8;
  constexpr int kAdds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) c.Add(3);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.Value(), std::int64_t{kThreads} * kAdds * 3);
}

// Set returns the old value as it stores the new one, in a single step. Reading and then clearing
// separately would drop what was added in between.
TEST(CounterTest, SetSwapsWhileOthersAdd) {
  // Every added byte is seen exactly once by a reader that keeps resetting.
  Counter c;
  std::atomic<bool> stop{false};
  // A plain integer is enough: only the reader thread touches it until join, and the main thread
  // only after.
  std::int64_t drained = 0;
  std::thread reader([&] {
    while (!stop.load()) drained += c.Set(0);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) c.Add(1);
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  // Collects what was added after the reader's last swap; without it the sum could fall short of 4
  // * 10000.
  drained += c.Set(0);
  EXPECT_EQ(drained, 40000);
}

// The test framework builds a new fixture for each test, so names registered in one are unknown in
// the next.
class ManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Manager> m = *Manager::New({}, core::app::stats::Config());
};

TEST_F(ManagerTest, CountersByName) {
  testing::CaptureLog log;
  auto c = m->RegisterCounter("x");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->Value(), 0);
  EXPECT_TRUE(log.Contains("create new counter x"));

  auto dup = m->RegisterCounter("x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "Counter x already registered.");

  (*c)->Add(7);
  EXPECT_EQ(m->GetCounter("x"), *c);
  // For a known name this returns the existing counter; for "y" below it creates one.
  EXPECT_EQ(features::stats::GetOrRegisterCounter(*m, "x"), *c);
  EXPECT_NE(features::stats::GetOrRegisterCounter(*m, "y"), nullptr);

  EXPECT_TRUE(m->UnregisterCounter("x"));
  EXPECT_TRUE(m->UnregisterCounter("x"));  // absent is no failure
  EXPECT_EQ(m->GetCounter("x"), nullptr);
  EXPECT_TRUE(log.Contains("remove counter x"));
}

TEST_F(ManagerTest, VisitStopsWhenTold) {
  for (auto name : {"a", "b", "c"}) ASSERT_TRUE(m->RegisterCounter(name));
  int seen = 0;
  // The callback returns true to go on. After the first counter 1 < 2 holds; after the second 2 <
  // 2 does not, so the third is not visited.
  m->VisitCounters([&](const std::string&, features::stats::Counter&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST_F(ManagerTest, ChannelsStartWithTheManager) {
  auto ch = m->RegisterChannel("c");
  ASSERT_TRUE(ch);
  auto dup = m->RegisterChannel("c");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "Channel c already registered.");

  // The cast to the concrete type is what gives access to Running.
  auto channel = std::dynamic_pointer_cast<Channel>(*ch);
  ASSERT_NE(channel, nullptr);
  EXPECT_FALSE(channel->Running());
  ASSERT_TRUE(m->Start());
  EXPECT_TRUE(channel->Running());
  // Registered while running: started at once.
  auto later = std::dynamic_pointer_cast<Channel>(*m->RegisterChannel("d"));
  EXPECT_TRUE(later->Running());

  ASSERT_TRUE(m->Close());
  EXPECT_FALSE(channel->Running());
  // Close also drops the registration, so the name is no longer found.
  EXPECT_EQ(m->GetChannel("c"), nullptr);
}

TEST(ChannelTest, PublishReachesEverySubscriberThenCloseEndsThem) {
  auto ch = std::make_shared<Channel>();
  ASSERT_TRUE(ch->Start());
  auto a = ch->Subscribe();
  auto b = ch->Subscribe();
  ASSERT_TRUE(a && b);
  ch->Publish(std::any(42));
  // Each subscriber has its own queue, so taking 42 from one leaves the other's copy in place.
  for (auto& s : {*a, *b}) {
    auto v = s->Pop();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(std::any_cast<int>(*v), 42);
  }
  ASSERT_TRUE(ch->Close());
  EXPECT_FALSE((*a)->Pop().has_value());  // closed and drained
  EXPECT_TRUE(ch->Subscribers().empty());
}

TEST(ChannelTest, UnsubscribedQueueGetsNothing) {
  auto ch = std::make_shared<Channel>();
  ASSERT_TRUE(ch->Start());
  auto a = *ch->Subscribe();
  auto b = *ch->Subscribe();
  ch->Unsubscribe(a);
  ASSERT_EQ(ch->Subscribers().size(), 1u);
  ch->Publish(std::any(1));
  // Receiving from b first shows that the value was handed out, so a's empty queue below does not
  // merely mean that delivery is still to come.
  ASSERT_TRUE(b->Pop().has_value());
  EXPECT_FALSE(a->TryPop().has_value());
  ASSERT_TRUE(ch->Close());
}

TEST(ChannelTest, SubscriberLimit) {
  // The limit applies to Subscribe itself, so the channel need not be started here.
  auto ch = std::make_shared<Channel>(ChannelOptions{.subscriber_limit = 1});
  ASSERT_TRUE(ch->Subscribe());
  auto second = ch->Subscribe();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "Number of subscribers has reached limit");
}

TEST(ChannelTest, NonBlockingPublishDoesNotWaitForAFullSubscriber) {
  auto ch = std::make_shared<Channel>(ChannelOptions{.buffer_size = 1});
  ASSERT_TRUE(ch->Start());
  auto s = *ch->Subscribe();
  // Far more than the subscriber and channel queues hold; none of these calls may block.
  for (int i = 0; i < 200; ++i) ch->Publish(std::any(i));
  int got = 0;
  // Bounds the wait, so a lost message fails the count below instead of hanging the test; TryPop
  // is used for the same reason.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got < 200 && std::chrono::steady_clock::now() < deadline) {
    if (s->TryPop().has_value()) {
      ++got;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // All 200 must arrive: publishing without blocking may not be achieved by dropping values.
  EXPECT_EQ(got, 200);
  ASSERT_TRUE(ch->Close());
}

}  // namespace
}  // namespace zerran::app::stats
