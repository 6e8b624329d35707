/*
 * Runs a Door against real loopback TCP sockets, with an in-memory echo in place of the rest of
 * the engine. Serve connects a client and starts Process on the io thread; Process asks
 * EchoDispatcher for a link, and the Echo coroutine joins that link's two pipes so that what the
 * door sends comes back. The test thread makes blocking socket calls and waits on a future. The
 * dispatcher's records are shared by both threads, hence its mutex.
 */
#include "zerran-core/proxy/dokodemo/dokodemo.h"

#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/coro.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/dokodemo/config.pb.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy::dokodemo {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
using tcp = asio::ip::tcp;
using Pb = core::proxy::dokodemo::Config;

// Answers every dispatch with an echo of what the inbound writes, and remembers what it was asked.
class EchoDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, net::Destination dest) override {
    {
      std::lock_guard lock(mu);
      destinations.push_back(dest);
      inbounds.push_back(common::session::InboundFromContext(ctx));
    }
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    asio::co_spawn(co_await asio::this_coro::executor, Echo(up.reader, down.writer), asio::detached);
    // The pipes are crossed: Echo reads up and writes down, while the door gets the reader of down
    // and the writer of up. Handing out both ends of one pipe would return the door's bytes
    // without Echo.
    co_return transport::Link{down.reader, up.writer};
  }

  // Takes the ends as shared pointers by value, so the coroutine frame keeps them alive after
  // Dispatch returns. The writer is closed whether Copy ended well or not, which gives the reading
  // side its end of stream.
  static asio::awaitable<void> Echo(std::shared_ptr<common::buf::Reader> r, std::shared_ptr<common::buf::Writer> w) {
    (void)co_await common::buf::Copy(r, w);
    (void)common::Close(*w);
  }

  std::mutex mu;
  std::vector<net::Destination> destinations;
  std::vector<std::shared_ptr<common::session::Inbound>> inbounds;
};

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inst = core::Instance::New(core::Config());
    ASSERT_TRUE(inst) << inst.error().Text();
    instance = *inst;
  }

  Result<std::shared_ptr<Door>> Make(const Pb& config) { return Door::New(instance->Context(), config); }

  // Connects a loopback client and serves the accepted end with the door on the io thread.
  std::future<Result<void>> Serve(std::shared_ptr<Door> door, tcp::socket& client) {
    // Port 0 lets the system choose a free port, which local_endpoint then reports. The blocking
    // connect can return before accept is called, because the kernel completes the handshake for a
    // listening socket.
    tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    auto conn = transport::internet::NewSocketConnection(acceptor.accept());
    // The Inbound starts without a user; the first test later expects one of level 1 on the
    // Inbound that Dispatch found in the context.
    auto ctx = common::session::ContextWithInbound(instance->Context(), std::make_shared<common::session::Inbound>());
    return io.Spawn(door->Process(ctx, net::Network::TCP, conn, dispatcher));
  }

  testing::IoThread io;
  std::shared_ptr<core::Instance> instance;
  std::shared_ptr<EchoDispatcher> dispatcher = std::make_shared<EchoDispatcher>();
};

TEST_F(DoorTest, ForwardsBytesUnchangedToTheFixedDestination) {
  // The control API's inbound: address 127.0.0.1, no port, TCP.
  Pb config;
  *config.mutable_address() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  config.add_networks(core::common::net::TCP);
  config.set_user_level(1);
  auto door = Make(config);
  ASSERT_TRUE(door) << door.error().Text();

  tcp::socket client(io.io());
  auto done = Serve(*door, client);
  const std::string payload = "\x00\x01grpc preface\r\n";
  asio::write(client, asio::buffer(payload));
  std::string back(payload.size(), '\0');
  asio::read(client, asio::buffer(back));
  EXPECT_EQ(back, payload);
  // Half-closing hands the door an end of stream so that Process can finish; with the client still
  // open, the wait below would depend on a timeout.
  client.shutdown(tcp::socket::shutdown_send);

  ASSERT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  auto result = done.get();
  EXPECT_TRUE(result) << result.error().Text();
  std::lock_guard lock(dispatcher->mu);
  ASSERT_EQ(dispatcher->destinations.size(), 1u);
  // No port was configured, so it stays 0 in the destination. The dispatcher echoes and does not
  // connect, so port 0 is not dialled.
  EXPECT_EQ(dispatcher->destinations[0].String(), "tcp:127.0.0.1:0");
  ASSERT_NE(dispatcher->inbounds[0], nullptr);
  ASSERT_NE(dispatcher->inbounds[0]->user, nullptr);
  EXPECT_EQ(dispatcher->inbounds[0]->user->level, 1u);
}

TEST_F(DoorTest, IdleConnectionEndsAfterTheSettingsTimeout) {
  Pb config;
  *config.mutable_address() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  config.set_port(9);
  config.add_networks(core::common::net::TCP);
  config.set_timeout(1);  // level 0: replaces the policy's 300 s idle timeout
  auto door = Make(config);
  ASSERT_TRUE(door);

  tcp::socket client(io.io());
  auto done = Serve(*door, client);
  // The client sends nothing, so the idle timeout has to end Process. Four seconds leave room for
  // the one-second setting and are far too short for 300.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(4)), std::future_status::ready);
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "connection ends");
}

TEST_F(DoorTest, SettingsErrors) {
  Pb no_network;
  *no_network.mutable_address() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  // A config without networks is refused when the door is built, before there is a connection.
  auto made = Make(no_network);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "no network specified");

  // The older list still counts when the new one is empty.
  Pb legacy;
  legacy.mutable_network_list()->add_network(core::common::net::UDP);
  auto door = Make(legacy);
  ASSERT_TRUE(door);
  EXPECT_EQ((*door)->Network(), std::vector<net::Network>{net::Network::UDP});

  // No address and no redirect to follow: every connection fails.
  Pb no_address;
  no_address.add_networks(core::common::net::TCP);
  // This config builds, because the missing address only matters once Process needs a destination.
  door = Make(no_address);
  ASSERT_TRUE(door);
  tcp::socket client(io.io());
  auto done = Serve(*door, client);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "unable to get destination");
  EXPECT_TRUE(dispatcher->destinations.empty());
}

TEST_F(DoorTest, FollowRedirectTakesTheRecordedOriginalDestination) {
  Pb config;
  *config.mutable_address() = net::NewIPOrDomain(net::ParseAddress("127.0.0.1"));
  config.set_port(80);
  config.add_networks(core::common::net::TCP);
  config.set_follow_redirect(true);
  auto door = Make(config);
  ASSERT_TRUE(door);

  // Serve is not used here because it puts an Inbound in the context, while this case needs an
  // Outbound whose target is the original destination.
  tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io.io());
  client.connect(acceptor.local_endpoint());
  auto conn = transport::internet::NewSocketConnection(acceptor.accept());
  auto original = std::make_shared<common::session::Outbound>();
  original->target = net::TCPDestination(net::ParseAddress("10.1.2.3"), 8443);
  auto ctx = common::session::ContextWithOutbound(instance->Context(), original);
  auto done = io.Spawn((*door)->Process(ctx, net::Network::TCP, conn, dispatcher));
  client.shutdown(tcp::socket::shutdown_send);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  std::lock_guard lock(dispatcher->mu);
  ASSERT_EQ(dispatcher->destinations.size(), 1u);
  EXPECT_EQ(dispatcher->destinations[0].String(), "tcp:10.1.2.3:8443");
}

}  // namespace
}  // namespace zerran::proxy::dokodemo
