// CONNECT: the fixed reply, early data, both directions and the idle end.
#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/common/log/log.h"

namespace zerran::proxy::http::test {
namespace {

TEST_F(HttpServerTest, ConnectRepliesThenRelaysEarlyDataFirst) {
  auto first_received = std::make_shared<std::string>();
  // Notes what arrived first, then echoes everything including that.
  constexpr auto note_then_echo = [](std::shared_ptr<std::string> first, transport::Link link) -> asio::awaitable<void> {
    auto mb = co_await link.reader->ReadMultiBuffer();
    if (!mb) co_return;
    *first = common::buf::String(*mb);
    (void)co_await link.writer->WriteMultiBuffer(std::move(*mb));
    co_await Echo(std::move(link));
  };
  dispatcher->responder = [=](transport::Link link) { return note_then_echo(first_received, std::move(link)); };
  auto client = Connect();
  const std::string early = "\x16\x03\x01\x02\x00hello";
  Write(client, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n" + early);

  EXPECT_EQ(ReadExactly(client, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(ReadExactly(client, early.size()), early);
  EXPECT_TRUE(first_received->starts_with(early)) << *first_received;
  Write(client, "later");
  EXPECT_EQ(ReadExactly(client, 5), "later");

  // The client finishing ends its direction, the echo then ends the other: a clean end.
  client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(ReadToEnd(client), "");
  const auto& r = WaitProcess();
  EXPECT_TRUE(r) << r.error().Text();

  ASSERT_EQ(dispatcher->dests.size(), 1u);
  EXPECT_EQ(dispatcher->dests[0].String(), "tcp:example.com:443");
  const auto& ctx = dispatcher->contexts[0];
  auto access = common::log::AccessMessageFromContext(ctx);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->from, "127.0.0.1:" + std::to_string(client.local_endpoint().port()));
  EXPECT_EQ(access->to, "example.com:443");
  EXPECT_EQ(access->status, "accepted");
  // The dispatcher sizes the link's pipes from the policy's buffer.
  EXPECT_EQ(features::policy::BufferPolicyFromContext(ctx).PerConnection, -1);
  ASSERT_NE(inbound->user, nullptr);
  EXPECT_EQ(inbound->user->email, "");
}

TEST_F(HttpServerTest, IdleTunnelEnds) {
  dispatcher->responder = Silent;
  auto client = Connect();
  Write(client, "CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadExactly(client, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  const auto& r = WaitProcess();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "proxy/http: connection ends > common/task: context canceled");
  EXPECT_EQ(ReadToEnd(client), "");
}

TEST_F(HttpServerTest, UplinkEndingLeavesTheDownlinkItsOwnShortTime) {
  // The outbound closes at once; the client keeps its side open and silent.
  dispatcher->responder = [](transport::Link link) -> asio::awaitable<void> {
    (void)common::Close(*link.writer);
    co_await Silent(std::move(link));
  };
  auto client = Connect({}, [] {
    auto s = ShortSession();
    s.Timeouts.ConnectionIdle = 10s;  // only the one-way limit can end it in time
    return s;
  }());
  Write(client, "CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadExactly(client, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  const auto& r = WaitProcess();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "proxy/http: connection ends > common/task: context canceled");
}

}  // namespace
}  // namespace zerran::proxy::http::test
