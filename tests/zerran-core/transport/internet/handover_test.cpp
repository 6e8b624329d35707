// Giving a dialed connection back to the inbound: who may decide, and what the inbound hears.
#include "zerran-core/transport/internet/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/coro.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::transport::internet {
namespace {

using namespace std::chrono_literals;
using testing::RunCoro;

// Both ends belong to one new pipe and no data is sent through it. The tests need a link only for
// its identity, and each call gives a different one.
Link NewLink() {
  auto ends = pipe::New();
  return {ends.reader, ends.writer};
}

// How the steps left the handover: "open" (the bound link could still give), or what the inbound
// then hears: "given" (with `conn`) or "declined".
std::string State(boost::asio::io_context& io, Handover& handover, const Link& link, const ConnectionPtr& conn) {
  // A connection distinct from the one the cases give, so a gift made by this probe cannot be
  // mistaken for theirs.
  auto probe = NewSocketConnection(boost::asio::ip::tcp::socket(io));
  // The probe is itself a real Give: when it succeeds, the handover is decided. State can
  // therefore be asked only once, after the last step of a case.
  if (handover.Give(link, {.conn = probe, .timeouts = {}})) return "open";
  // A refused Give should mean that a decision exists already. The one-second limit turns a
  // handover that is closed but undecided into "no outcome" instead of a hang.
  auto outcome = RunCoro(io, handover.Outcome(), 1s);
  if (!outcome) return "no outcome";
  if (!*outcome) return "declined";
  // Compares the pointers: the inbound must get the very connection that was given.
  return (*outcome)->conn == conn ? "given" : "given another";
}

TEST(HandoverTest, OnlyTheBoundLinkDecidesAndOnlyOnce) {
  boost::asio::io_context io;
  auto conn = NewSocketConnection(boost::asio::ip::tcp::socket(io));
  const features::policy::Timeout timeouts{.ConnectionIdle = 7s};
  struct Case {
    const char* name;
    // Steps on the handover with the dispatched link and another (a dispatch made while dialing).
    std::function<void(Handover&, const Link& link, const Link& other)> steps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"given for the bound link", [&](Handover& h, const Link& l, const Link&) { EXPECT_TRUE(h.Give(l, {.conn = conn, .timeouts = timeouts})); },
       "given"},
      {"declined for the bound link", [](Handover& h, const Link& l, const Link&) { h.Decline(l.reader); }, "declined"},
      {"another link can neither give nor decline",
       [&](Handover& h, const Link&, const Link& o) {
         // Give reports its refusal but Decline returns nothing, so the ignored decline shows only
         // in the final state: "open" means that the bound link can still give.
         EXPECT_FALSE(h.Give(o, {.conn = conn, .timeouts = timeouts}));
         h.Decline(o.reader);
       },
       "open"},
      {"a later bind is not the one asked about",
       [&](Handover& h, const Link&, const Link& o) {
         // The first bind stays in force. The new link is refused here, and the probe in State
         // then succeeds with the first one.
         h.Bind(o);
         EXPECT_FALSE(h.Give(o, {.conn = conn, .timeouts = timeouts}));
       },
       "open"},
      {"refusing after the bind changes nothing", [](Handover& h, const Link&, const Link&) { h.Refuse(); }, "open"},
      {"a decline is final",
       [&](Handover& h, const Link& l, const Link&) {
         h.Decline(l.reader);
         EXPECT_FALSE(h.Give(l, {.conn = conn, .timeouts = timeouts}));
       },
       "declined"},
      {"a gift is final",
       [&](Handover& h, const Link& l, const Link&) {
         EXPECT_TRUE(h.Give(l, {.conn = conn, .timeouts = timeouts}));
         // Neither this decline nor the second gift, though both come from the bound link, may
         // replace what was already given.
         h.Decline(l.reader);
         EXPECT_FALSE(h.Give(l, {.conn = conn, .timeouts = timeouts}));
       },
       "given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, since a decision cannot be undone and would carry over into the next one.
    Handover handover;
    const auto link = NewLink();
    const auto other = NewLink();
    handover.Bind(link);
    c.steps(handover, link, other);
    EXPECT_EQ(State(io, handover, link, conn), c.want);
  }
}

TEST(HandoverTest, TheInboundGetsTheConnectionAndTheOutboundsTimeouts) {
  boost::asio::io_context io;
  auto conn = NewSocketConnection(boost::asio::ip::tcp::socket(io));
  Handover handover;
  const auto link = NewLink();
  handover.Bind(link);
  ASSERT_TRUE(handover.Give(link, {.conn = conn, .timeouts = {.ConnectionIdle = 7s, .UplinkOnly = 3s}}));
  auto outcome = RunCoro(io, handover.Outcome(), 1s);
  // The outer value says that Outcome finished in time; the inner one is set for a gift and empty
  // for a decline.
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->conn, conn);
  EXPECT_EQ((*outcome)->timeouts.ConnectionIdle, 7s);
  EXPECT_EQ((*outcome)->timeouts.UplinkOnly, 3s);
}

TEST(HandoverTest, RefusedBeforeAnyBindNothingCanBindIt) {
  boost::asio::io_context io;
  auto conn = NewSocketConnection(boost::asio::ip::tcp::socket(io));
  Handover handover;
  const auto link = NewLink();
  // The order is what counts: a refusal before the bind closes the handover for good, while the
  // table above shows that one after the bind changes nothing.
  handover.Refuse();
  handover.Bind(link);
  EXPECT_FALSE(handover.Bound());
  EXPECT_FALSE(handover.Give(link, {.conn = conn, .timeouts = {}}));
}

TEST(HandoverTest, ALinkAlreadyGoneIsStillDeclined) {
  // The routing task declines when it ends, when the outbound may have let go of the link.
  boost::asio::io_context io;
  Handover handover;
  // Decline takes a weak pointer, so the routing task can name its link without keeping it alive.
  std::weak_ptr<common::buf::Reader> reader;
  {
    // The only strong references of the test are in this block. That the pointer has expired after
    // it also proves that Bind keeps no owning reference to the reader.
    const auto link = NewLink();
    handover.Bind(link);
    reader = link.reader;
  }
  ASSERT_TRUE(reader.expired());
  // The pointer can no longer be locked, yet it must still be recognised as the bound link;
  // otherwise the inbound would wait for a decision that never comes.
  handover.Decline(reader);
  auto outcome = RunCoro(io, handover.Outcome(), 1s);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
}

// Each field is the smaller of the two, taken on its own, so the result can mix both sides: the
// handshake time is the inbound's 4s and the idle time the outbound's 30s.
TEST(HandoverTest, TheJoinedRelayEndsWhenEitherSideWould) {
  const features::policy::Timeout inbound{.Handshake = 4s, .ConnectionIdle = 300s, .UplinkOnly = 1s, .DownlinkOnly = 5s};
  const features::policy::Timeout outbound{.Handshake = 8s, .ConnectionIdle = 30s, .UplinkOnly = 2s, .DownlinkOnly = 0s};
  const auto t = EarliestTimeouts(inbound, outbound);
  EXPECT_EQ(t.Handshake, 4s);
  EXPECT_EQ(t.ConnectionIdle, 30s);
  EXPECT_EQ(t.UplinkOnly, 1s);
  // Zero counts as the shortest time and not as "unset": of 5s and 0s the result is 0s.
  EXPECT_EQ(t.DownlinkOnly, 0s);
  // Swapping the arguments gives the same idle time, so the result does not depend on which side
  // is named first.
  EXPECT_EQ(EarliestTimeouts(outbound, inbound).ConnectionIdle, 30s);
}

}  // namespace
}  // namespace zerran::transport::internet
