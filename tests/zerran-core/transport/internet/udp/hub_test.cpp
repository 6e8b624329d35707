#include "zerran-core/transport/internet/udp/hub.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/coro.h"
#include "zerran-core/transport/internet/test_sockets.h"

namespace zerran::transport::internet::udp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace net = common::net;
using testing::IoThread;
using testing::RawSocket;

// The next packet, or nothing when none comes within `wait` (the receive is then abandoned).
std::optional<Packet> ReceiveWithin(IoThread& io, Hub& hub, std::chrono::milliseconds wait = 2s) {
  auto coro = [](Hub& h, std::chrono::milliseconds w) -> asio::awaitable<std::optional<Packet>> {
    asio::steady_timer timer(co_await asio::this_coro::executor, w);
    using namespace asio::experimental::awaitable_operators;
    auto which = co_await (h.Receive() || timer.async_wait(asio::use_awaitable));
    if (which.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(which));
  };
  return io.Run(coro(hub, wait), wait + 2s).value_or(std::nullopt);
}

sockaddr_storage Address(const net::Destination& d) {
  sockaddr_storage ss{};
  RawSocket::Fill(d.address.Family().IsIPv6() ? "::1" : "127.0.0.1", d.port, ss);
  return ss;
}

TEST(UdpHub, DatagramsInOrderWithTheirSource) {
  testing::CaptureLog log;
  auto hub = Hub::ListenUDP({}, net::DomainAddress("localhost"), 0);
  ASSERT_TRUE(hub) << hub.error().Text();
  const auto addr = (*hub)->Addr();
  EXPECT_EQ(addr.address, net::LocalHostIP);
  EXPECT_NE(addr.port, 0);
  EXPECT_TRUE(log.Contains("listening UDP on 127.0.0.1:0"));

  auto client = RawSocket::Bound("127.0.0.1", SOCK_DGRAM);
  EXPECT_TRUE(client.SendTo("first", Address(addr)));
  EXPECT_TRUE(client.SendTo("", Address(addr)));  // skipped
  EXPECT_TRUE(client.SendTo(std::string(3000, 'x'), Address(addr)));
  IoThread io;
  auto a = ReceiveWithin(io, **hub);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload.String(), "first");
  EXPECT_EQ(a->source, net::UDPDestination(net::LocalHostIP, client.Port()));
  EXPECT_FALSE(a->original_destination.IsValid());
  auto b = ReceiveWithin(io, **hub);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->payload.Len(), common::buf::Size);  // one Buffer at most

  // Answers go back to whoever sent.
  const std::string reply = "answer";
  auto sent = (*hub)->WriteTo({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, a->source);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, reply.size());
  EXPECT_EQ(client.Recv(), reply);
}

TEST(UdpHub, FullQueueDrops) {
  auto hub = Hub::ListenUDP({}, net::LocalHostIP, 0, {.capacity = 2});
  ASSERT_TRUE(hub);
  auto client = RawSocket::Bound("127.0.0.1", SOCK_DGRAM);
  for (const char* text : {"1", "2", "3", "4"}) EXPECT_TRUE(client.SendTo(text, Address((*hub)->Addr())));
  std::this_thread::sleep_for(100ms);  // let the hub take all four off the socket
  IoThread io;
  auto one = ReceiveWithin(io, **hub);
  auto two = ReceiveWithin(io, **hub);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->payload.String(), "1");
  EXPECT_EQ(two->payload.String(), "2");
  EXPECT_FALSE(ReceiveWithin(io, **hub, 100ms));
  EXPECT_TRUE(client.SendTo("5", Address((*hub)->Addr())));
  auto five = ReceiveWithin(io, **hub);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->payload.String(), "5");
}

TEST(UdpHub, CloseEndsTheReceiver) {
  testing::CaptureLog log;
  auto hub = Hub::ListenUDP({}, net::LocalHostIP, 0);
  ASSERT_TRUE(hub);
  IoThread io;
  auto waiting = io.Spawn((*hub)->Receive());
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE((*hub)->Close());
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().has_value());
  const std::string text = "late";
  EXPECT_FALSE((*hub)->WriteTo({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                               net::UDPDestination(net::LocalHostIP, 9)));
  EXPECT_FALSE(log.Contains("failed to read UDP msg"));
}

TEST(UdpHub, IPv6AndRefusedDomains) {
  auto refused = Hub::ListenUDP({}, net::DomainAddress("example.com"), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "domain address is not allowed for listening: example.com");

  if (!testing::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  auto hub = Hub::ListenUDP({}, net::LocalHostIPv6, 0);
  ASSERT_TRUE(hub) << hub.error().Text();
  auto client = RawSocket::Bound("::1", SOCK_DGRAM);
  EXPECT_TRUE(client.SendTo("six", Address((*hub)->Addr())));
  IoThread io;
  auto p = ReceiveWithin(io, **hub);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->source, net::UDPDestination(net::LocalHostIPv6, client.Port()));
  const std::string reply = "back";
  EXPECT_TRUE((*hub)->WriteTo({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, p->source));
  EXPECT_EQ(client.Recv(), reply);
}

}  // namespace
}  // namespace zerran::transport::internet::udp
