// The relay every protocol moves its two directions with, between pipes the test holds the other
// ends of: clean ends close what they should, a failure ends both directions and the dispatched
// link, and the idle rules, including the shorter time one direction leaves the other.
#include "zerran-core/proxy/relay.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/coro.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace buf = common::buf;
namespace pipes = transport::pipe;
using features::policy::Duration;

constexpr common::errors::Origin kRelayTestOrigin{"test/relay"};

features::policy::Timeout Limits(Duration idle, Duration one_way) {
  return {.Handshake = 1s, .ConnectionIdle = idle, .UplinkOnly = one_way, .DownlinkOnly = one_way};
}

// A client and a dispatched link, each a pair of pipes.
struct Sides {
  pipes::Ends client_up = pipes::New();    // the client writes, the relay reads
  pipes::Ends link_up = pipes::New();      // the relay writes, the outbound reads
  pipes::Ends link_down = pipes::New();    // the outbound writes, the relay reads
  pipes::Ends client_down = pipes::New();  // the relay writes, the client reads

  // Ends whatever still waits, as closing the client's connection does in a protocol.
  void End(asio::io_context& io) {
    for (auto* ends : {&client_up, &link_up, &link_down, &client_down}) ends->reader->Interrupt();
    io.restart();
    io.run_for(1s);
  }
};

asio::awaitable<Result<void>> RelayBetween(Sides& s, features::policy::Timeout limits, const char* up_failure,
                                           const char* down_failure, common::Context ctx = {}) {
  auto executor = co_await asio::this_coro::executor;
  Relay relay(kRelayTestOrigin, limits, executor, std::move(ctx));
  auto request = relay.Request(
      {.from = s.client_up.reader, .to = s.link_up.writer, .failure = up_failure, .close_when_done = true});
  auto response = relay.Response(
      {.from = s.link_down.reader, .to = s.client_down.writer, .failure = down_failure, .close_when_done = false});
  transport::Link link{s.link_down.reader, s.link_up.writer};
  co_return co_await relay.Run(std::move(request), std::move(response), std::move(link));
}

void Put(asio::io_context& io, pipes::Writer& w, const std::string& text) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  auto r = zerran::testing::RunCoro(io, w.WriteMultiBuffer(std::move(mb)));
  ASSERT_TRUE(r && *r);
}

// What one read gives: the text, or the error's text.
std::string Take(asio::io_context& io, pipes::Reader& r) {
  auto got = zerran::testing::RunCoro(io, r.ReadMultiBuffer());
  if (!got) return "(no answer)";
  return *got ? buf::String(**got) : got->error().Text();
}

TEST(RelayTest, CleanEndsCloseTheRequestSideAndStopTheIdleCheck) {
  asio::io_context io;
  Sides s;
  Put(io, *s.client_up.writer, "up");
  (void)s.client_up.writer->Close();
  Put(io, *s.link_down.writer, "down");
  (void)s.link_down.writer->Close();

  auto r = zerran::testing::RunCoro(io, RelayBetween(s, Limits(10s, 10s), "failed up", "failed down"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r) << r->error().Text();
  EXPECT_EQ(Take(io, *s.link_up.reader), "up");
  // The outbound learns that the client is done.
  EXPECT_EQ(Take(io, *s.link_up.reader), "EOF");
  EXPECT_EQ(Take(io, *s.client_down.reader), "down");
  // Nothing is left waiting: the idle check went with the relay.
  io.restart();
  io.run_for(1s);
  EXPECT_TRUE(io.stopped());
}

TEST(RelayTest, AFailureEndsTheRelayAndInterruptsTheLink) {
  struct Case {
    const char* failure;
    std::string want;
  };
  for (const Case& c : {Case{"failed to send", "test/relay: connection ends > test/relay: failed to send > "
                                               "io: read/write on closed pipe"},
                        Case{nullptr, "test/relay: connection ends > io: read/write on closed pipe"}}) {
    SCOPED_TRACE(c.want);
    asio::io_context io;
    Sides s;
    s.link_up.reader->Interrupt();  // the outbound is gone
    Put(io, *s.client_up.writer, "up");
    auto r = zerran::testing::RunCoro(io, RelayBetween(s, Limits(10s, 10s), c.failure, "failed down"));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().Text(), c.want);
    // The answer side of the link was interrupted too, so the outbound stops writing.
    buf::MultiBuffer one;
    buf::MergeBytes(one, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("x"), 1));
    auto written = zerran::testing::RunCoro(io, s.link_down.writer->WriteMultiBuffer(std::move(one)));
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);
    s.End(io);
  }
}

TEST(RelayTest, IdleRules) {
  struct Case {
    std::string name;
    Duration idle;
    Duration one_way;
    bool client_done;
    bool outbound_done;
  };
  // With a long idle time only the one-way time can end the relay within RunCoro's bound.
  for (const Case& c : {Case{"nothing moves", 100ms, 10s, false, false},
                        Case{"the client is done, the answer never comes", 10s, 100ms, true, false},
                        Case{"the answer is done, the client says nothing", 10s, 100ms, false, true}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Sides s;
    if (c.client_done) (void)s.client_up.writer->Close();
    if (c.outbound_done) (void)s.link_down.writer->Close();
    auto r = zerran::testing::RunCoro(io, RelayBetween(s, Limits(c.idle, c.one_way), "failed up", "failed down"));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().Text(), "test/relay: connection ends > common/task: context canceled");
    s.End(io);
  }
}

// A connection counts toward its thread's load while both directions move; once one has ended
// the rest only lingers, and the thread may take new connections.
TEST(RelayTest, AConnectionStopsCountingOnceOneDirectionHasEnded) {
  struct Case {
    const char* name;
    bool client_done;
    bool outbound_done;
    std::size_t want_live;
  };
  for (const Case& c : {Case{"both directions move", false, false, 1},
                        Case{"the client is done, the answer still to come", true, false, 0},
                        Case{"the answer is done, the client still sending", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Sides s;
    std::atomic<std::size_t> live{0};
    auto ctx = common::runtime::ContextWithLoad({}, std::make_shared<common::runtime::ConnectionLoad>(live));
    if (c.client_done) (void)s.client_up.writer->Close();
    if (c.outbound_done) (void)s.link_down.writer->Close();
    bool ended = false;
    asio::co_spawn(io, RelayBetween(s, Limits(10s, 10s), "failed up", "failed down", std::move(ctx)),
                   [&](std::exception_ptr, Result<void>) { ended = true; });
    io.run_for(200ms);
    EXPECT_FALSE(ended);
    EXPECT_EQ(live.load(), c.want_live);
    s.End(io);
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace zerran::proxy
