// The notice queues: an unbuffered send waits for its receiver, close ends waiting on both sides,
// and select takes one of several ready sources at random.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "orbalin/platform/channel.h"

namespace orbalin::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, SendWaitsUntilTheValueIsTaken) {
  Channel<std::string> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send("hello"));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);  // nobody took it yet
  EXPECT_EQ(ch.Receive(), "hello");
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, CloseEndsSendersAndReceivers) {
  Channel<Unit> ch;
  std::thread sender([&] { EXPECT_FALSE(ch.Send(Unit{})); });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  sender.join();
  EXPECT_FALSE(ch.Receive().has_value());
  bool closed = false;
  EXPECT_FALSE(ch.TryReceive(&closed).has_value());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(ch.Post(Unit{}));
  ch.Close();  // twice is fine
  EXPECT_TRUE(ch.Ready());
}

TEST(Channel, PostQueuesEveryNoticeInOrder) {
  Channel<int> ch;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ch.Post(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.TryReceive(), i);
  EXPECT_FALSE(ch.TryReceive().has_value());
}

TEST(Select, WaitsForTheFirstReadySource) {
  Channel<int> a, b;
  std::array<Selectable*, 2> sources{&a, &b};
  std::thread sender([&] {
    std::this_thread::sleep_for(30ms);
    b.Send(5);
  });
  EXPECT_EQ(Select(sources), 1u);
  EXPECT_EQ(b.TryReceive(), 5);
  sender.join();
}

TEST(Select, TakesReadySourcesAtRandom) {
  Channel<int> a, b, c;
  std::array<Selectable*, 3> sources{&a, &b, &c};
  a.Post(1);
  c.Post(3);
  std::set<std::size_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(Select(sources));
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace orbalin::platform
