#include "zerran-core/proxy/vmess/inbound/inbound.h"

#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/inbound/config.pb.h"
#include "zerran-core/proxy/vmess/outbound/fixture.h"

namespace zerran::proxy::vmess::inbound {
namespace {

using namespace outbound::testing;
using common::net::Destination;
using common::net::DomainAddress;
namespace net = common::net;
using Bytes = std::vector<std::uint8_t>;

Destination WebTarget() { return net::TCPDestination(DomainAddress("example.com"), 443); }

bool Contains(const Error& err, std::string_view part) { return err.Text().find(part) != std::string::npos; }

// The client of the outbound tests against the server under test on the fixture's acceptor.
class InboundTest : public OutboundTest {
 protected:
  void StartServer(const std::vector<UserSpec>& users, features::policy::Session policy = ShortSession()) {
    core::proxy::vmess::inbound::Config config;
    for (const auto& u : users) *config.add_user() = UserRecord(u);
    auto h = Handler::Create(config, std::make_shared<FixedPolicy>(policy));
    ASSERT_TRUE(h) << h.error().Text();
    server = *h;
    asio::co_spawn(io, AcceptLoop(), asio::detached);
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      auto conn = transport::internet::NewSocketConnection(std::move(socket));
      auto inbound = std::make_shared<common::session::Inbound>();
      inbound->source = conn->RemoteAddr();
      inbounds.push_back(inbound);
      auto ctx = common::session::ContextWithInbound(
          common::session::ContextWithID(common::Context(), static_cast<common::session::ID>(inbounds.size())),
          inbound);
      // As the worker does: the connection is closed once Process returns.
      asio::co_spawn(io, server->Process(ctx, net::Network::TCP, conn, dispatcher),
                     [this, conn](std::exception_ptr e, Result<void> r) {
                       if (e) std::rethrow_exception(e);
                       results.push_back(std::move(r));
                       (void)conn->Close();
                     });
    }
  }

  // The server's result for its n-th connection (from 1).
  const Result<void>& ServerResult(std::size_t n) {
    if (!RunUntil(io, [&] { return results.size() >= n; })) {
      ADD_FAILURE() << "the server did not finish connection " << n;
      results.resize(n, unexpected(Error("test", "server did not finish")));
    }
    return results[n - 1];
  }

  // Sends bytes from a plain socket, ends the sending side, and reads until the server hangs up.
  void SendRaw(const Bytes& bytes) {
    auto done = zerran::testing::RunCoro(io, [](tcp::endpoint to, Bytes bytes) -> asio::awaitable<bool> {
      tcp::socket s(co_await asio::this_coro::executor);
      auto [ec] = co_await s.async_connect(to, kTuple);
      if (ec) co_return false;
      // The server may hang up before taking every byte: what it answers is what counts.
      co_await asio::async_write(s, asio::buffer(bytes), kTuple);
      s.shutdown(tcp::socket::shutdown_send, ec);
      std::array<char, 4096> sink;
      for (;;) {
        auto [rec, got] = co_await s.async_read_some(asio::buffer(sink), kTuple);
        if (rec) co_return true;
      }
    }(acceptor.local_endpoint(), bytes));
    EXPECT_TRUE(done && *done);
  }

  // A request header nobody has sent yet (fresh authentication id), with a body of `body`
  // bytes encoded behind it.
  struct Fresh {
    Bytes header;
    Bytes body;
  };
  Fresh FreshRequest(const UserSpec& user, Destination target, std::size_t body = 0) {
    auto header = outbound::NewRequestHeader(target, MemoryUserOf(user), {});
    EXPECT_TRUE(header);
    encoding::ClientSession client(true, common::protocol::DefaultIDHash, 1);
    auto wire = std::make_shared<vmess::testing::CollectingWriter>();
    auto h = zerran::testing::RunCoro(io, client.EncodeRequestHeader(*header, *wire));
    EXPECT_TRUE(h && *h);
    Fresh out{wire->data, {}};
    if (body > 0) {
      wire->data.clear();
      auto writer = client.EncodeRequestBody(*header, wire);
      EXPECT_TRUE(writer);
      buf::MultiBuffer mb;
      const Bytes payload(body, 'x');
      buf::MergeBytes(mb, payload);
      auto w = zerran::testing::RunCoro(io, (*writer)->WriteMultiBuffer(std::move(mb)));
      EXPECT_TRUE(w && *w);
      out.body = wire->data;
    }
    return out;
  }

  // One whole exchange through the outbound client; the client's result.
  Result<void> Exchange(const UserSpec& user, Destination target, std::initializer_list<std::string_view> up,
                        std::vector<std::string>* down_parts = nullptr) {
    std::size_t size = 0;
    for (auto p : up) size += p.size();
    dispatcher->expect = size;
    auto run = Start(MakeHandler(user), TargetContext(target));
    Write(*run, up);
    std::string echoed;
    for (int i = 0; i < 64 && echoed.size() < size; ++i) {
      auto mb = zerran::testing::RunCoro(io, run->down.reader->ReadMultiBuffer());
      if (!mb || !*mb) break;
      for (const auto& b : **mb) {
        const std::string part(reinterpret_cast<const char*>(b.Bytes().data()), b.Bytes().size());
        echoed += part;
        if (down_parts) down_parts->push_back(part);
      }
    }
    std::string want;
    for (auto p : up) want += p;
    EXPECT_EQ(echoed, want);
    (void)common::Close(*run->up.writer);
    return Wait(*run);
  }

  std::shared_ptr<Handler> server;
  std::shared_ptr<EchoDispatcher> dispatcher = std::make_shared<EchoDispatcher>();
  std::vector<std::shared_ptr<common::session::Inbound>> inbounds;
  std::vector<Result<void>> results;
};

TEST_F(InboundTest, ClientAndServerAgreeForEverySecurity) {
  const struct Case {
    const char* name;
    UserSpec client;
    // A raw body has no end marker: neither side can tell the other it is done, so such a
    // connection ends when the idle limits run out rather than cleanly.
    bool ends_cleanly = true;
  } cases[] = {
      {"aes-128-gcm", {.security = pbp::AES128_GCM}},
      {"chacha20-poly1305", {.security = pbp::CHACHA20_POLY1305}},
      {"none", {.security = pbp::NONE}},
      {"zero", {.security = pbp::ZERO}, false},
      {"auto", {.security = pbp::AUTO}},
      {"authenticated length", {.security = pbp::AUTO, .tests = "AuthenticatedLength"}},
      {"no termination signal", {.security = pbp::AUTO, .tests = "NoTerminationSignal"}},
      {"both experiments", {.security = pbp::CHACHA20_POLY1305, .tests = "AuthenticatedLength,NoTerminationSignal"}},
      {"legacy header", {.security = pbp::AES128_GCM, .alter_id = 2}},
      {"legacy security", {.security = pbp::LEGACY, .alter_id = 2}},
  };
  // The server knows every client by id; experiments are the client's choice.
  StartServer({{.id = kUserID, .alter_id = 2, .email = "love@example.com", .level = 1}});
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Exchange(c.client, WebTarget(), {"GET / HTTP/1.1\r\n", "Host: example.com\r\n\r\n"});
    const auto& served = ServerResult(++n);
    if (c.ends_cleanly) {
      EXPECT_TRUE(client) << client.error().Text();
      EXPECT_TRUE(served) << served.error().Text();
    }
    ASSERT_EQ(dispatcher->dests.size(), n);
    EXPECT_EQ(dispatcher->dests.back(), WebTarget());
    ASSERT_TRUE(inbounds.back()->user);
    EXPECT_EQ(inbounds.back()->user->email, "love@example.com");
    EXPECT_EQ(inbounds.back()->user->level, 1u);
  }
}

TEST_F(InboundTest, DatagramsKeepTheirBoundaries) {
  StartServer({UserSpec{}});
  const auto target = net::UDPDestination(net::ParseAddress("1.1.1.1"), 53);
  std::vector<std::string> down;
  auto client = Exchange(UserSpec{}, target, {"query-1", "query-2"}, &down);
  EXPECT_TRUE(client) << client.error().Text();
  EXPECT_EQ(down, (std::vector<std::string>{"query-1", "query-2"}));
  const auto& served = ServerResult(1);
  EXPECT_TRUE(served) << served.error().Text();
  ASSERT_EQ(dispatcher->dests.size(), 1u);
  EXPECT_EQ(dispatcher->dests[0], target);
}

// A request with the mux command names no target: it is dispatched to the mux destination, where
// the dispatcher front splits it into its sessions.
TEST_F(InboundTest, AMuxRequestGoesToTheMuxDestination) {
  StartServer({UserSpec{}});
  auto client = Exchange(UserSpec{}, net::TCPDestination(DomainAddress("v1.mux.cool"), 9527), {"frames"});
  EXPECT_TRUE(client) << client.error().Text();
  EXPECT_TRUE(ServerResult(1));
  ASSERT_EQ(dispatcher->dests.size(), 1u);
  EXPECT_EQ(dispatcher->dests[0], net::TCPDestination(DomainAddress("v1.mux.cool"), 0));
}

// Requests that do not check out: the connection is dropped (after draining when the peer got
// past the first block), nothing reaches the dispatcher, and the server goes on serving.
TEST_F(InboundTest, BadRequestsAreDroppedAndTheServerKeepsServing) {
  const UserSpec user;
  StartServer({user});

  // A recorded connection to replay.
  ASSERT_TRUE(Exchange(user, WebTarget(), {"first"}));
  ASSERT_TRUE(ServerResult(1));
  ASSERT_EQ(dialer->conns.size(), 1u);
  const Bytes recorded = dialer->conns[0]->writes.at(0);

  const auto fresh = FreshRequest(user, WebTarget(), 100);
  const auto stranger = FreshRequest({.id = kOtherUserID}, WebTarget());
  Bytes truncated = FreshRequest(user, WebTarget()).header;
  truncated.resize(truncated.size() - 5);
  Bytes garbage_after = FreshRequest(user, WebTarget()).header;
  garbage_after.insert(garbage_after.end(), 64, 0xa5);
  Bytes mid_chunk = fresh.header;
  mid_chunk.insert(mid_chunk.end(), fresh.body.begin(), fresh.body.begin() + 10);

  const struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
    bool drained;
    bool dispatched;
  } cases[] = {
      {"unknown user", stranger.header, "invalid user", true, false},
      {"replayed authentication id", recorded, "replayed request", true, false},
      {"truncated header", truncated, "truncated header", true, false},
      {"shorter than one block", Bytes(10, 1), "failed to read request header", false, false},
      {"garbage after the header", garbage_after, "failed to transfer request", false, true},
      {"stops inside a chunk", mid_chunk, "failed to transfer request", false, true},
  };
  std::size_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t dispatched_before = dispatcher->dests.size();
    SendRaw(c.bytes);
    const auto& served = ServerResult(++n);
    ASSERT_FALSE(served);
    EXPECT_TRUE(Contains(served.error(), c.reason)) << served.error().Text();
    EXPECT_EQ(Contains(served.error(), "drain"), c.drained) << served.error().Text();
    EXPECT_EQ(dispatcher->dests.size(), dispatched_before + (c.dispatched ? 1 : 0));
  }

  auto again = Exchange(user, WebTarget(), {"still here"});
  EXPECT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(ServerResult(++n));
}

// A client that stops sending during the handshake, before or after its first block, does not
// hold the connection beyond the handshake limit (draining included).
TEST_F(InboundTest, StalledHandshakesEndAtTheLimit) {
  const UserSpec user;
  auto policy = ShortSession();
  policy.Timeouts.Handshake = 200ms;
  StartServer({user}, policy);
  const Bytes header = FreshRequest(user, WebTarget()).header;
  const struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"part of the first block", Bytes(header.begin(), header.begin() + 8)},
      {"first block, then part of the rest", Bytes(header.begin(), header.begin() + 20)},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    if (!c.bytes.empty()) asio::write(client, asio::buffer(c.bytes));
    // The client keeps its end open and silent.
    const auto& served = ServerResult(++n);
    EXPECT_FALSE(served);
  }
  EXPECT_TRUE(dispatcher->dests.empty());
}

TEST(InboundConfig, UsersNeedAVMessAccount) {
  core::proxy::vmess::inbound::Config config;
  auto* user = config.add_user();
  user->set_email("nobody@example.com");
  auto h = Handler::Create(config, nullptr);
  ASSERT_FALSE(h);
  EXPECT_TRUE(Contains(h.error(), "failed to add user")) << h.error().Text();
}

}  // namespace
}  // namespace zerran::proxy::vmess::inbound
