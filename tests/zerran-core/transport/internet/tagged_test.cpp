// Dialing through another outbound: the hook, the dispatcher-based dialer and the link connection.
#include "zerran-core/transport/internet/tagged.h"

#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
using testing::IoThread;

// Hands out one end of two pipes and keeps the other for the test, with what it was asked.
class TestDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, net::Destination dest) override {
    forced_tag = common::session::GetForcedOutboundTagFromContext(ctx);
    auto content = common::session::ContentFromContext(ctx);
    // The context may carry no content at all, which counts as not skipping.
    skip_dns = content && content->skip_dns_resolve;
    destination = dest;
    // The ends are crossed: the test feeds the connection through down.writer and sees its output
    // at up.reader.
    co_return transport::Link{down.reader, up.writer};
  }

  pipe::Ends up = pipe::New();    // what the connection writes
  pipe::Ends down = pipe::New();  // what the connection reads
  std::string forced_tag;
  bool skip_dns = false;
  net::Destination destination;
};

// Each call fills a buffer list of its own, so joining two results keeps a boundary between the
// texts. The stream and datagram tests depend on that.
common::buf::MultiBuffer Text(std::string_view text) {
  common::buf::MultiBuffer mb;
  common::buf::MergeBytes(mb, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return mb;
}

// The connection is taken by value so that the coroutine holds it while suspended. The buffer is
// far larger than the texts sent here, so a partial result is due to the connection and not to
// lack of room.
asio::awaitable<std::string> ReadOnce(ConnectionPtr conn) {
  std::array<std::uint8_t, 8192> buf{};
  auto n = co_await conn->Read(buf);
  co_return n ? std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)) : "error";
}

class TaggedTest : public ::testing::Test {
 protected:
  IoThread io_;
};

TEST_F(TaggedTest, NothingInstalled) {
  // Neither without an engine's slot nor with an empty one (no dispatcher yet).
  for (const auto& ctx : {common::Context(), ContextWithTaggedDialerSlot({}, std::make_shared<TaggedDialerSlot>())}) {
    auto r = io_.Run(DialTaggedOutbound(ctx, net::TCPDestination(net::LocalHostIP, 80), "proxy"));
    // The outer layer belongs to Run and the inner one is the dial's own result, so a refused dial
    // is a present value that holds an error.
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().Message(), "tagged dial not enabled");
  }
}

TEST_F(TaggedTest, DialSystemFollowsTheTransportLayerProxyTag) {
  std::string seen;
  auto slot = std::make_shared<TaggedDialerSlot>();
  // Returning a recognisable error is enough to show that DialSystem went through the hook, and no
  // connection has to be made.
  slot->Install([&seen](common::Context, net::Destination, std::string tag) -> asio::awaitable<Result<ConnectionPtr>> {
    seen = tag;
    co_return unexpected(Error("test", "tagged"));
  });
  // Both parts are needed in the context: the slot supplies the dialer, and the tag sends a plain
  // system dial to it. "relay" must reach the hook as its tag argument.
  auto ctx = common::session::SetTransportLayerProxyTagToContext(ContextWithTaggedDialerSlot({}, slot), "relay");
  auto r = io_.Run(DialSystem(ctx, net::TCPDestination(net::LocalHostIP, 80), nullptr));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().Message(), "tagged");
  EXPECT_EQ(seen, "relay");
}

// This overload looks for the engine in the context, and an empty context has none, so the dial is
// refused with an error.
TEST_F(TaggedTest, ContextWithoutEngine) {
  auto r = io_.Run(DialThroughDispatcher(common::Context(), net::TCPDestination(net::LocalHostIP, 80), "proxy"));
  ASSERT_TRUE(r && !*r);
  // The space at the end is part of the expected text.
  EXPECT_EQ(r->error().Message(), "Instance context variable is not in context, dial denied. ");
}

TEST_F(TaggedTest, StreamThroughTheDispatcher) {
  auto dispatcher = std::make_shared<TestDispatcher>();
  const auto dest = net::TCPDestination(net::DomainAddress("example.com"), 443);
  // Given the dispatcher directly, the dial needs no engine in the context. The tag must arrive as
  // the forced outbound tag, with DNS resolution marked as skipped and the domain name left as it
  // is.
  auto conn = io_.Run(DialThroughDispatcher(dispatcher, {}, dest, "proxy"));
  ASSERT_TRUE(conn && *conn);
  EXPECT_EQ(dispatcher->forced_tag, "proxy");
  EXPECT_TRUE(dispatcher->skip_dns);
  EXPECT_EQ(dispatcher->destination, dest);

  auto c = **conn;
  auto run = [&]() -> asio::awaitable<bool> {
    EXPECT_TRUE(co_await c->Write({reinterpret_cast<const std::uint8_t*>("up"), 2}));
    auto sent = co_await dispatcher->up.reader->ReadMultiBuffer();
    EXPECT_TRUE(sent && common::buf::String(*sent) == "up");
    // A stream reads across buffer boundaries.
    common::buf::MultiBuffer mb = Text("ab");
    auto more = Text("cd");
    // Moving the buffers over one by one keeps "ab" and "cd" in separate buffers, so one write
    // carries both and a single read has to join them to "abcd".
    for (auto& b : more) mb.push_back(std::move(b));
    EXPECT_TRUE(co_await dispatcher->down.writer->WriteMultiBuffer(std::move(mb)));
    EXPECT_EQ(co_await ReadOnce(c), "abcd");
    co_return true;
  };
  // A run that gives no value counts as false. Otherwise the test could pass without having
  // reached the checks inside the coroutine.
  EXPECT_TRUE(io_.Run(run()).value_or(false));
  // The connection must report the executor of the context that the dial ran on, as callers use it
  // to start their own work on the connection.
  EXPECT_EQ(c->GetExecutor(), asio::any_io_executor(io_.io().get_executor()));
}

// The same kind of write as in the stream test, but with a UDP destination each buffer is one
// datagram: "first" and "second" need two reads, although the reader has room for both at once.
TEST_F(TaggedTest, DatagramsStayWhole) {
  auto dispatcher = std::make_shared<TestDispatcher>();
  auto conn = io_.Run(DialThroughDispatcher(dispatcher, {}, net::UDPDestination(net::LocalHostIP, 53), "dns"));
  ASSERT_TRUE(conn && *conn);
  auto c = **conn;
  auto run = [&]() -> asio::awaitable<bool> {
    common::buf::MultiBuffer mb = Text("first");
    auto second = Text("second");
    for (auto& b : second) mb.push_back(std::move(b));
    EXPECT_TRUE(co_await dispatcher->down.writer->WriteMultiBuffer(std::move(mb)));
    EXPECT_EQ(co_await ReadOnce(c), "first");
    EXPECT_EQ(co_await ReadOnce(c), "second");
    co_return true;
  };
  EXPECT_TRUE(io_.Run(run()).value_or(false));
}

}  // namespace
}  // namespace zerran::transport::internet
