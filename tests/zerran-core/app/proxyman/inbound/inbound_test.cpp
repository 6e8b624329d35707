/*
 * Runs inbound handlers on real loopback sockets inside a core instance whose dispatcher echoes
 * what it gets. A client's bytes go from a worker through the proxy to the dispatcher, into one
 * pipe, back out of another and to the client. The dispatcher notes each destination and inbound
 * tag under a mutex, because workers run on other threads than the test that reads them. Other
 * tests check which workers a config yields, how a dynamic handler takes ports, and the manager's
 * table of tags.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/inbound/always.h"
#include "zerran-core/app/proxyman/inbound/dynamic.h"
#include "zerran-core/app/proxyman/inbound/manager.h"
#include "zerran-core/app/proxyman/inbound/stream_worker.h"
#include "zerran-core/app/proxyman/inbound/udp_worker.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/dokodemo/config.pb.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::app::proxyman::inbound {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
namespace pb = core::app::proxyman;
using common::serial::ToTypedMessage;

// Echoes every dispatched link and counts the dispatches (one per connection or UDP peer).
class EchoDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  // Returns without waiting for data: the caller writes into the up pipe and reads from the down
  // pipe, while a detached Echo on the same executor moves bytes from one to the other.
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, net::Destination dest) override {
    {
      // The inner scope releases the lock before the co_await below. Held across a suspension, it
      // could block other dispatches or be unlocked on a different thread.
      std::lock_guard lock(mu);
      destinations.push_back(dest);
      tags.push_back(common::session::InboundFromContext(ctx)->tag);
    }
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    asio::co_spawn(co_await asio::this_coro::executor, Echo(up.reader, down.writer), asio::detached);
    co_return transport::Link{down.reader, up.writer};
  }
  // Takes the pipe ends by value, so they outlive the Dispatch frame that started it. The copy's
  // result is dropped and the writer closed either way, so the reading side sees the end of the
  // stream even after a failed copy.
  static asio::awaitable<void> Echo(std::shared_ptr<common::buf::Reader> r, std::shared_ptr<common::buf::Writer> w) {
    (void)co_await common::buf::Copy(r, w);
    (void)common::Close(*w);
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return destinations.size();
  }

  std::mutex mu;
  std::vector<net::Destination> destinations;
  std::vector<std::string> tags;
};

// Binding to port 0 lets the system choose. The acceptor closes on return, so the port was free a
// moment ago but is not reserved.
net::Port FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Both ends of the range are included: 10000 to 10002 means three ports. An end below the start
// means no port at all.
pb::ReceiverConfig Receiver(net::Port from, net::Port to) {
  pb::ReceiverConfig r;
  r.mutable_port_range()->set_from(from);
  r.mutable_port_range()->set_to(to);
  *r.mutable_listen() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  return r;
}

core::proxy::dokodemo::Config Door(const std::vector<core::common::net::Network>& networks) {
  core::proxy::dokodemo::Config c;
  *c.mutable_address() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  c.set_port(7);
  for (auto n : networks) c.add_networks(n);
  return c;
}

class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inst = core::Instance::New(core::Config());
    ASSERT_TRUE(inst) << inst.error().Text();
    instance = *inst;
    // The dispatcher joins before any handler is made; handlers are given only the instance's
    // context and reach it from there.
    ASSERT_TRUE(instance->AddFeature(dispatcher));
  }
  void TearDown() override {
    for (auto& h : handlers) (void)h->Close();
  }

  // A gtest ASSERT cannot be used in a function that returns a value, so a failure is reported
  // with EXPECT and returned as null. Callers check for null before going on. Handlers made here
  // are closed by TearDown, started or not.
  std::shared_ptr<AlwaysOnInboundHandler> Make(const std::string& tag, const pb::ReceiverConfig& r,
                                               const google::protobuf::Message& proxy) {
    auto h = AlwaysOnInboundHandler::New(instance->Context(), tag, r, proxy);
    EXPECT_TRUE(h) << h.error().Text();
    if (!h) return nullptr;
    handlers.push_back(*h);
    return *h;
  }

  std::shared_ptr<core::Instance> instance;
  std::shared_ptr<EchoDispatcher> dispatcher = std::make_shared<EchoDispatcher>();
  std::vector<std::shared_ptr<AlwaysOnInboundHandler>> handlers;
};

TEST_F(InboundTest, WorkersFollowThePortRangeAndTheProxyNetworks) {
  struct Case {
    std::vector<core::common::net::Network> networks;
    net::Port from, to;
    std::vector<std::pair<bool, net::Port>> want;  // (is UDP, port) in order
  };
  // Workers come port by port, TCP before UDP within each. Three ports with two networks give six
  // workers. The handlers are not started, so these fixed port numbers need not be free.
  const std::vector<Case> cases = {
      {{core::common::net::TCP}, 2081, 2081, {{false, 2081}}},
      {{core::common::net::TCP, core::common::net::UDP},
       10000,
       10002,
       {{false, 10000}, {true, 10000}, {false, 10001}, {true, 10001}, {false, 10002}, {true, 10002}}},
  };
  for (const auto& c : cases) {
    auto h = Make("t", Receiver(c.from, c.to), Door(c.networks));
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<bool, net::Port>> got;
    for (const auto& w : h->Workers()) got.emplace_back(dynamic_cast<UDPWorker*>(w.get()) != nullptr, w->Port());
    EXPECT_EQ(got, c.want);
  }
  // Without a port range only a UNIX-capable proxy gets a worker (dokodemo here has none).
  pb::ReceiverConfig no_range;
  auto h = Make("u", no_range, Door({core::common::net::TCP}));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->Workers().empty());
  EXPECT_EQ(h->GetRandomInboundProxy(), nullptr);
}

TEST_F(InboundTest, TcpConnectionsAreServedWithTheirSessionRecords) {
  const auto port = FreePort();
  auto h = Make("api", Receiver(port, port), Door({core::common::net::TCP}));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Start());

  asio::io_context io;
  for (int i = 0; i < 2; ++i) {
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string msg = "ping " + std::to_string(i);
    asio::write(s, asio::buffer(msg));
    std::string back(msg.size(), '\0');
    // Blocks until the whole message is back, so an echo that arrives in pieces still compares
    // equal.
    asio::read(s, asio::buffer(back));
    EXPECT_EQ(back, msg);
  }
  // Workers may still be running, so the records are read under the dispatcher's lock.
  std::lock_guard lock(dispatcher->mu);
  ASSERT_EQ(dispatcher->destinations.size(), 2u);
  // This is the target set in the proxy config, not the port the client connected to.
  EXPECT_EQ(dispatcher->destinations[0].String(), "tcp:127.0.0.1:7");
  EXPECT_EQ(dispatcher->tags[0], "api");
}

TEST_F(InboundTest, UdpDatagramsOfOneClientShareOnePeer) {
  const auto port = FreePort();
  auto h = Make("dns", Receiver(port, port), Door({core::common::net::UDP}));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Start());
  auto* worker = dynamic_cast<UDPWorker*>(h->Workers().at(0).get());
  ASSERT_NE(worker, nullptr);

  asio::io_context io;
  // One socket keeps one source endpoint for both datagrams, which is what makes them a single
  // peer.
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  for (const std::string msg : {"first datagram", "second"}) {
    s.send_to(asio::buffer(msg), server);
    std::array<char, 64> buf{};
    asio::ip::udp::endpoint from;
    // Each datagram comes back whole, from the worker's port.
    auto n = s.receive_from(asio::buffer(buf), from);
    EXPECT_EQ(std::string(buf.data(), n), msg);
    EXPECT_EQ(from.port(), port);
  }
  // Two datagrams led to one dispatch, so the second reused the link opened for the first.
  EXPECT_EQ(dispatcher->Count(), 1u);
  EXPECT_EQ(worker->ActivePeers(), 1u);
  EXPECT_EQ(dispatcher->destinations[0].String(), "udp:127.0.0.1:7");
}

TEST_F(InboundTest, DynamicHandlerMovesBetweenFreePortsOfItsRange) {
  const auto first = FreePort();
  // The first case asks for 3 workers from a range of one port and can get 1. The second asks for
  // 2 from two ports and can get both.
  struct Case {
    net::Port from, to;
    std::uint32_t concurrency;
    std::size_t want;  // workers after a refresh (each dokodemo slot here is TCP only)
  };
  // A range smaller than the concurrency gives what fits instead of drawing forever.
  for (const Case& c : {Case{first, first, 3, 1}, Case{first, static_cast<net::Port>(first + 1), 2, 2}}) {
    auto r = Receiver(c.from, c.to);
    r.mutable_allocation_strategy()->set_type(pb::AllocationStrategy::Random);
    r.mutable_allocation_strategy()->mutable_concurrency()->set_value(c.concurrency);
    auto h = DynamicInboundHandler::New(instance->Context(), "dyn", r, Door({core::common::net::TCP}));
    ASSERT_TRUE(h) << h.error().Text();
    // Refresh is called by hand, so the ports can be checked right after it without starting the
    // handler.
    ASSERT_TRUE((*h)->Refresh());
    auto ports = (*h)->CurrentPorts();
    // A port another program holds just now is skipped, so at most `want` workers come up.
    EXPECT_LE(ports.size(), c.want);
    EXPECT_FALSE(ports.empty());
    for (auto p : ports) EXPECT_TRUE(p >= c.from && p <= c.to) << p;
    EXPECT_NE((*h)->GetRandomInboundProxy(), nullptr);
    // These handlers are not in the fixture's list, so each is closed here. That also frees the
    // first port, which the next case includes in its range.
    ASSERT_TRUE((*h)->Close());
    EXPECT_TRUE((*h)->CurrentPorts().empty());
  }
}

TEST_F(InboundTest, ManagerHandlerTable) {
  Manager m;
  const auto& ctx = instance->Context();
  // Removing an unknown tag is an error here, whereas the outbound manager accepts it.
  auto err = m.RemoveHandler(ctx, "nope");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "not enough information for making a decision");
  auto missing = m.GetHandler(ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "handler not found: nope");

  // The range runs from a real port down to 0 and so holds no ports. The handler only fills a
  // place in the table and listens on nothing.
  auto h = Make("x", Receiver(FreePort(), 0), Door({core::common::net::TCP}));  // empty range
  ASSERT_TRUE(m.AddHandler(ctx, h));
  ASSERT_TRUE(m.GetHandler(ctx, "x"));
  ASSERT_TRUE(m.RemoveHandler(ctx, "x"));
  EXPECT_FALSE(m.GetHandler(ctx, "x"));

  // A receiver record of another type is refused.
  core::InboundHandlerConfig bad;
  bad.set_tag("bad");
  *bad.mutable_receiver_settings() = ToTypedMessage(pb::SniffingConfig());
  *bad.mutable_proxy_settings() = ToTypedMessage(Door({core::common::net::TCP}));
  // The settings travel as typed messages, so the wrong type is noticed only when the object is
  // created, and it comes back as an error.
  auto made = core::CreateObject(instance.get(), bad);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "not a ReceiverConfig");
}

}  // namespace
}  // namespace zerran::app::proxyman::inbound
