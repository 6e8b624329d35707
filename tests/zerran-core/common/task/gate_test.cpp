// The gate an owner ends its sessions with: closing cancels each by its own action and refuses new
// ones, Wait sees every session of the gate and of the gates under it end, and an exception that
// escapes a session is logged, not lost.
#include "zerran-core/common/task/gate.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "support/capture_log.h"
#include "support/coro.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"

namespace zerran::common::task {
namespace {

using namespace std::chrono_literals;
using zerran::testing::IoThread;

// A session that runs until its done signal is closed, as a connection runs until its socket is.
boost::asio::awaitable<void> UntilDone(std::shared_ptr<signal::done::Instance> done) { (void)co_await done->Wait(); }

Gate::Cancel Closing(std::shared_ptr<signal::done::Instance> done) {
  return [done] { (void)done->Close(); };
}

TEST(GateTest, CloseCancelsEverySessionAndWaitSeesThemEnd) {
  IoThread thread;
  auto parent = Gate::New();
  auto child = Gate::New(parent);
  std::vector<std::shared_ptr<signal::done::Instance>> sessions;
  for (auto* gate : {parent.get(), child.get(), child.get()}) {
    auto done = signal::done::New();
    sessions.push_back(done);
    ASSERT_TRUE(gate->Spawn(thread.io().get_executor(), UntilDone(done), Closing(done)));
  }
  // The parent counts what runs under it; nothing ends by itself.
  EXPECT_EQ(parent->Running(), 3u);
  EXPECT_EQ(child->Running(), 2u);
  EXPECT_FALSE(parent->Wait(50ms));

  parent->Close();
  EXPECT_TRUE(parent->Wait(5s));
  EXPECT_TRUE(child->Closed());
  for (const auto& done : sessions) EXPECT_TRUE(done->Done());

  // A closed gate starts nothing and lets go of what the session would have served.
  auto late = signal::done::New();
  EXPECT_FALSE(child->Spawn(thread.io().get_executor(), UntilDone(late), Closing(late)));
  EXPECT_TRUE(parent->Wait(5s));
  auto under_closed = Gate::New(parent);
  EXPECT_TRUE(under_closed->Closed());
}

TEST(GateTest, SessionsThatEndOnTheirOwnLeaveTheGate) {
  IoThread thread;
  auto gate = Gate::New();
  auto done = signal::done::New();
  ASSERT_TRUE(gate->Spawn(thread.io().get_executor(), UntilDone(done)));
  (void)done->Close();
  EXPECT_TRUE(gate->Wait(5s));
  EXPECT_EQ(gate->Running(), 0u);
  EXPECT_FALSE(gate->Closed());
}

TEST(GateTest, AnEscapedExceptionIsLoggedWithItsSession) {
  zerran::testing::CaptureLog log;
  IoThread thread;
  auto gate = Gate::New();
  const auto ctx = session::ContextWithID(ContextWithGate({}, gate), 77);
  auto throwing = []() -> boost::asio::awaitable<void> {
    co_await boost::asio::this_coro::executor;
    throw std::runtime_error("broken invariant");
  };
  ASSERT_TRUE(Spawn(ctx, thread.io().get_executor(), throwing()));
  EXPECT_TRUE(gate->Wait(5s));
  bool found = false;
  for (const auto& line : log.Lines()) {
    found = found || (line.find("[77]") != std::string::npos &&
                      line.find("common/task: session ended by an exception: broken invariant") != std::string::npos);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zerran::common::task
