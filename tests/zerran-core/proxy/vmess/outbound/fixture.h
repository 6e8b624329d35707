#pragma once
// The VMess client against a test-driven server end: the test accepts each dialed loopback
// connection and plays the server with the server session, so it sees exactly what the client
// sent and answers what it likes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/proxy/vmess/encoding/server.h"
#include "zerran-core/proxy/vmess/loopback.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"
#include "zerran-core/proxy/vmess/outbound/outbound.h"
#include "zerran-core/proxy/target.h"
#include "zerran-core/proxy/vmess/streams.h"
#include "zerran-core/transport/internet/handover.h"

namespace zerran::proxy::vmess::outbound::testing {

using namespace loopback;
using common::protocol::RequestHeader;
using encoding::ServerSession;
using encoding::UserValidator;

// The server end of one dialed connection.
struct Peer {
  transport::internet::ConnectionPtr conn;
  std::shared_ptr<buf::BufferedReader> reader;
  std::shared_ptr<ServerSession> session;
  RequestHeader header;
  std::shared_ptr<buf::Reader> body;
};

class OutboundTest : public ::testing::Test {
 protected:
  std::uint16_t Port(const tcp::acceptor& a) const { return a.local_endpoint().port(); }

  std::shared_ptr<Handler> MakeHandler(const std::vector<pbp::ServerEndpoint>& endpoints, Switches switches = {}) {
    core::proxy::vmess::outbound::Config config;
    for (const auto& e : endpoints) *config.add_receiver() = e;
    auto h = Handler::Create(config, std::make_shared<FixedPolicy>(ShortSession()), switches);
    EXPECT_TRUE(h.has_value()) << h.error().Text();
    return h ? *h : nullptr;
  }
  // One server (this test's acceptor) with one user.
  std::shared_ptr<Handler> MakeHandler(const UserSpec& user, Switches switches = {}) {
    return MakeHandler({Endpoint(Port(acceptor), {user})}, switches);
  }

  // How the application's bytes reach the client: Process relays the link itself, or gives its
  // codec's ends back to an inbound that asked for them, which relays them.
  enum class Path { kLink, kGivenBack };
  static constexpr Path kPaths[] = {Path::kLink, Path::kGivenBack};
  static const char* Name(Path p) { return p == Path::kLink ? "through the link" : "given back"; }

  // Process over fresh pipes: `up` is what the application writes, `down` what it reads.
  struct Run {
    transport::pipe::Ends up, down;
    std::optional<Result<void>> result;
  };
  std::unique_ptr<Run> Start(std::shared_ptr<Handler> h, common::Context ctx, Path path = Path::kLink) {
    auto run = std::make_unique<Run>(Run{transport::pipe::New(), transport::pipe::New(), std::nullopt});
    transport::Link link{run->up.reader, run->down.writer};
    asio::co_spawn(io,
                   path == Path::kLink ? h->Process(std::move(ctx), std::move(link), dialer)
                                       : RelayGivenBack(h, std::move(ctx), std::move(link), dialer),
                   [r = run.get(), h](std::exception_ptr e, Result<void> res) {
                     if (e) std::rethrow_exception(e);
                     r->result = std::move(res);
                   });
    return run;
  }
  // What an inbound that asked for the connection does, with the pipes as its client.
  static asio::awaitable<Result<void>> RelayGivenBack(std::shared_ptr<Handler> h, common::Context ctx,
                                                      transport::Link link,
                                                      std::shared_ptr<transport::internet::Dialer> dialer) {
    auto handover = std::make_shared<transport::internet::Handover>();
    handover->Bind(link);
    // Arguments are named, then moved: a temporary beside co_await is not safe with our compiler.
    auto asking = transport::internet::ContextWithHandover(ctx, handover);
    auto processed = co_await h->Process(std::move(asking), link, dialer);
    if (!processed) co_return processed;
    auto given = co_await handover->Outcome();
    if (!given || !given->reader || !given->writer) co_return unexpected(Error("test", "nothing was given back"));
    constexpr common::errors::Origin kInbound{"test/inbound"};
    const auto timeouts = ShortSession().Timeouts;
    Target target{.given = std::move(given), .link = {}};
    ClientStream client{.reader = link.reader, .writer = link.writer, .early = {}};
    co_return co_await RelayToTarget(kInbound, timeouts, std::move(ctx), std::move(target), std::move(client));
  }
  const Result<void>& Wait(Run& run) {
    if (!RunUntil(io, [&] { return run.result.has_value(); })) {
      ADD_FAILURE() << "Process did not end in time";
      run.result = unexpected(Error("test", "Process did not end in time"));
    }
    return *run.result;
  }
  void Write(Run& run, std::initializer_list<std::string_view> parts) {
    auto mb = Buffers(parts);
    auto r = zerran::testing::RunCoro(io, run.up.writer->WriteMultiBuffer(std::move(mb)));
    ASSERT_TRUE(r && *r);
  }
  // What the application reads, up to `n` bytes or the end of the stream.
  std::string ReadDown(Run& run, std::size_t n) {
    std::string out;
    for (int i = 0; i < 64 && out.size() < n; ++i) {
      auto mb = zerran::testing::RunCoro(io, run.down.reader->ReadMultiBuffer());
      if (!mb || !*mb) break;
      out += buf::String(**mb);
    }
    return out;
  }

  // Accepts the next connection on `a` and gives it a server session over `users`.
  std::optional<Peer> Accept(tcp::acceptor& a, const std::vector<UserSpec>& users) {
    auto socket = zerran::testing::RunCoro(io, [](tcp::acceptor& a) -> asio::awaitable<std::optional<tcp::socket>> {
      auto [ec, s] = co_await a.async_accept(kTuple);
      if (ec) co_return std::nullopt;
      co_return std::move(s);
    }(a));
    if (!socket || !*socket) return std::nullopt;
    auto validator = std::make_shared<UserValidator>();
    for (const auto& u : users) EXPECT_TRUE(validator->Add(MemoryUserOf(u)).has_value());
    Peer p;
    p.conn = transport::internet::NewSocketConnection(std::move(**socket));
    p.reader = std::make_shared<buf::BufferedReader>(buf::NewReader(p.conn));
    p.session = std::make_shared<ServerSession>(validator);
    return p;
  }
  Result<RequestHeader> ReadHeader(Peer& p) {
    auto h = zerran::testing::RunCoro(io, p.session->DecodeRequestHeader(p.reader));
    if (!h) return unexpected(Error("test", "no header in time"));
    if (*h) p.header = **h;
    return std::move(*h);
  }
  // The request body's Buffers, until `n` bytes came or it ended.
  std::vector<std::string> ReadBody(Peer& p, std::size_t n) {
    if (!p.body) {
      auto made = p.session->DecodeRequestBody(p.header, p.reader);
      EXPECT_TRUE(made.has_value());
      if (!made) return {};
      p.body = *made;
    }
    std::vector<std::string> parts;
    std::size_t got = 0;
    for (int i = 0; i < 64 && got < n; ++i) {
      auto mb = zerran::testing::RunCoro(io, p.body->ReadMultiBuffer());
      if (!mb || !*mb) break;
      for (const auto& b : **mb) {
        parts.emplace_back(reinterpret_cast<const char*>(b.Bytes().data()), b.Bytes().size());
        got += b.Bytes().size();
      }
    }
    return parts;
  }
  // The response header (with `response`'s command), one body payload and the end chunk; a raw
  // body (no chunk stream) ends by closing the connection instead.
  void Respond(Peer& p, std::string text, common::protocol::ResponseHeader response = {}) {
    auto ok = zerran::testing::RunCoro(
        io, [](Peer& p, std::string text, common::protocol::ResponseHeader response) -> asio::awaitable<bool> {
          auto w = buf::NewWriter(p.conn);
          if (!co_await p.session->EncodeResponseHeader(response, w)) co_return false;
          auto body = p.session->EncodeResponseBody(p.header, w);
          if (!body) co_return false;
          auto mb = Buffers({text});
          if (!co_await (*body)->WriteMultiBuffer(std::move(mb))) co_return false;
          buf::MultiBuffer end;
          co_return (co_await (*body)->WriteMultiBuffer(std::move(end))).has_value();
        }(p, std::move(text), std::move(response)));
    EXPECT_TRUE(ok && *ok);
    if (!p.header.option.Has(common::protocol::RequestOption::ChunkStream)) (void)p.conn->Close();
  }

  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::shared_ptr<LoopbackDialer> dialer = std::make_shared<LoopbackDialer>();
};

// Decodes what a client wrote with a fresh server (fresh replay filter) for `user`, reading one
// byte at a time so that nothing is read beyond what each step needs.
struct Replayed {
  std::optional<RequestHeader> header;
  std::size_t left_after_header = 0;
  std::shared_ptr<ServerSession> session;
  std::shared_ptr<vmess::testing::BytesSource> source;
};
inline Replayed DecodeRecorded(asio::io_context& io, const std::vector<std::uint8_t>& bytes, const UserSpec& user) {
  Replayed out;
  auto validator = std::make_shared<UserValidator>();
  EXPECT_TRUE(validator->Add(MemoryUserOf(user)).has_value());
  out.session = std::make_shared<ServerSession>(validator);
  out.source = std::make_shared<vmess::testing::BytesSource>(bytes, 1);
  auto h = zerran::testing::RunCoro(io, out.session->DecodeRequestHeader(out.source));
  if (h && *h) out.header = **h;
  out.left_after_header = out.source->Left();
  return out;
}

}  // namespace zerran::proxy::vmess::outbound::testing
