// Two engines joined by VMess on loopback, driven as users drive the HTTP inbound: curl for plain
// requests and for HTTPS through CONNECT, raw CONNECT tunnels for bulk data, and datagrams through a
// dokodemo-door inbound. A relay between the engines keeps the bytes on the wire so the tests can
// tell whether a security type really hides the payload.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.h"
#include "support/tcp_tap.h"
#include "support/tls_origin.h"
#include "support/udp_round_trips.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string Proxy(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// What one CONNECT tunnel to an echo server gave back.
struct TunnelOutcome {
  std::string reply;                  // the proxy's answer to CONNECT
  std::vector<std::uint8_t> echoed;   // the bytes read back before the end
  bool ended = false;                 // the end of the stream came after them
  boost::system::error_code error;    // why reading stopped, when not at the end
};

// Opens a tunnel, sends `data` while reading the echo, half-closes when told to, and reads until the
// stream ends. The whole exchange is bounded by `limit`.
TunnelOutcome EchoThroughTunnel(std::uint16_t proxy, std::uint16_t echo, const std::vector<std::uint8_t>& data,
                                bool half_close = true, std::chrono::seconds limit = std::chrono::seconds(30)) {
  TunnelOutcome out;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        tcp::socket s(co_await asio::this_coro::executor);
        boost::system::error_code ec;
        co_await s.async_connect({asio::ip::make_address("127.0.0.1"), proxy}, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          out.error = ec;
          co_return;
        }
        const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(echo) + " HTTP/1.1\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(connect), asio::redirect_error(asio::use_awaitable, ec));
        out.reply.resize(kEstablished.size());
        if (!ec) co_await asio::async_read(s, asio::buffer(out.reply), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || out.reply != kEstablished) {
          out.error = ec;
          co_return;
        }
        auto send = [&]() -> asio::awaitable<void> {
          boost::system::error_code wec;
          co_await asio::async_write(s, asio::buffer(data), asio::redirect_error(asio::use_awaitable, wec));
          if (half_close) s.shutdown(tcp::socket::shutdown_send, wec);
        };
        auto receive = [&]() -> asio::awaitable<void> {
          std::array<std::uint8_t, 16384> buf;
          for (;;) {
            boost::system::error_code rec;
            auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, rec));
            out.echoed.insert(out.echoed.end(), buf.data(), buf.data() + n);
            if (rec == asio::error::eof) {
              out.ended = true;
              break;
            }
            if (rec) {
              out.error = rec;
              break;
            }
          }
        };
        co_await (send() && receive());
      },
      asio::detached);
  io.run_for(limit);
  return out;
}

struct SecurityCase {
  std::string security;
  std::string experiments;
  bool payload_visible;  // no body cipher: the payload crosses the wire as it is
};

std::string CaseName(const SecurityCase& c) { return c.security + (c.experiments.empty() ? "" : " " + c.experiments); }

TEST(VMessChainTest, EverySecurityTypeCarriesRequestsTunnelsAndBulkData) {
  const std::vector<SecurityCase> cases = {
      {"aes-128-gcm", "", false},
      {"chacha20-poly1305", "", false},
      {"none", "", true},
      {"zero", "", true},
      {"auto", "", false},
      {"aes-128-gcm", "AuthenticatedLength", false},
      {"chacha20-poly1305", "AuthenticatedLength", false},
      {"auto", "NoTerminationSignal", false},
      {"none", "AuthenticatedLength|NoTerminationSignal", true},
      {"zero", "NoTerminationSignal", true},
  };
  Servers servers;
  TlsOrigin tls;
  ASSERT_TRUE(tls.ok()) << tls.error();
  const auto origin = std::to_string(servers.HttpOrigin());
  const auto echo = servers.TcpEcho();
  // More than one chunk of every size the codecs use, and not a multiple of any of them.
  const auto bulk = RandomBytes(300 * 1024 + 7, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(CaseName(c));
    const auto server_port = FreeTcpPort();
    Engine server(VMessServerConfig({.port = server_port}));
    ASSERT_TRUE(server.ok()) << server.error();
    TcpTap tap(server_port);
    const auto http_port = FreeTcpPort();
    Engine client(VMessClientConfig(
        {.http_port = http_port, .server_port = tap.port(), .security = c.security, .experiments = c.experiments}));
    ASSERT_TRUE(client.ok()) << client.error();

    const std::string path = "/plain-request-" + c.security;
    auto plain = RunCommand({"curl", "-s", "--max-time", "15", "-x", Proxy(http_port), "http://127.0.0.1:" + origin + path});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "hello from " + path);

    auto https = RunCommand({"curl", "-s", "--max-time", "15", "--cacert", tls.certificate(), "-x", Proxy(http_port),
                             "https://127.0.0.1:" + std::to_string(tls.port()) + "/over-tls"});
    EXPECT_EQ(https.status, 0);
    EXPECT_EQ(https.out, "hello from /over-tls");

    auto tunnel = EchoThroughTunnel(http_port, echo, bulk);
    EXPECT_EQ(tunnel.reply, kEstablished);
    EXPECT_EQ(tunnel.echoed.size(), bulk.size());
    EXPECT_TRUE(tunnel.echoed == bulk) << "the echoed bytes differ";
    EXPECT_TRUE(tunnel.ended) << tunnel.error.message();

    // Every connection went through the relay; the payload is readable there only without a cipher.
    EXPECT_GE(tap.connections(), 3);
    const auto up = tap.upstream();
    const auto down = tap.downstream();
    EXPECT_EQ(up.find("GET " + path + " HTTP/1.1") != std::string::npos, c.payload_visible);
    EXPECT_EQ(down.find("hello from " + path) != std::string::npos, c.payload_visible);
  }
}

TEST(VMessChainTest, DatagramsKeepTheirBoundariesThroughADokodemoDoor) {
  Servers servers;
  const auto udp_echo = servers.UdpEcho();
  for (const std::string security : {"auto", "chacha20-poly1305", "none"}) {
    SCOPED_TRACE(security);
    const auto server_port = FreeTcpPort();
    Engine server(VMessServerConfig({.port = server_port}));
    ASSERT_TRUE(server.ok()) << server.error();
    const auto udp_port = FreeTcpPort();  // usually free for UDP as well
    Engine client(VMessClientConfig({.http_port = FreeTcpPort(),
                                     .server_port = server_port,
                                     .security = security,
                                     .udp_port = udp_port,
                                     .udp_target = udp_echo}));
    ASSERT_TRUE(client.ok()) << client.error();
    const std::vector<std::string> datagrams = {"one", std::string(1400, 'x'), "three", std::string(1, '\0')};
    EXPECT_EQ(UdpRoundTrips(udp_port, datagrams), datagrams);
  }
}

TEST(VMessChainTest, AWrongUserIsRefusedAndTheServerServesTheNextClient) {
  Servers servers;
  const auto origin = servers.HttpOrigin();
  const auto echo = servers.TcpEcho();
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto bad_port = FreeTcpPort();
  Engine bad(VMessClientConfig(
      {.http_port = bad_port, .server_port = server_port, .id = "0f3c5c55-7e23-4ac4-9e3b-4b7cba3a2a01"}));
  ASSERT_TRUE(bad.ok()) << bad.error();
  const auto good_port = FreeTcpPort();
  Engine good(VMessClientConfig({.http_port = good_port, .server_port = server_port}));
  ASSERT_TRUE(good.ok()) << good.error();

  const auto url = "http://127.0.0.1:" + std::to_string(origin) + "/";
  // Bad and good clients take turns: each refusal leaves the listener serving.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto refused = RunCommand({"curl", "-s", "--max-time", "15", "-x", Proxy(bad_port), url + "bad"});
    EXPECT_EQ(refused.out.find("hello from"), std::string::npos) << refused.out;
    // A tunnel opens at the HTTP inbound, but no byte comes back, and it ends although this side
    // keeps its end open: the server gives up on the connection by itself.
    auto tunnel = EchoThroughTunnel(bad_port, echo, RandomBytes(1000, 2), /*half_close=*/false);
    EXPECT_TRUE(tunnel.echoed.empty());
    EXPECT_TRUE(tunnel.ended || tunnel.error) << "the refused tunnel stayed open";
    EXPECT_EQ(servers.http_connections(), round);

    auto served = RunCommand({"curl", "-s", "--max-time", "15", "-x", Proxy(good_port), url + "good"});
    EXPECT_EQ(served.out, "hello from /good");
    EXPECT_EQ(servers.http_connections(), round + 1);
  }
}

// A server that takes the request and closes without answering, politely or with a reset: the
// client's connection must end with an error rather than wait for its idle limit.
TEST(VMessChainTest, AServerThatClosesBeforeAnsweringEndsTheClientsRequest) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
      boost::system::error_code ec;
      tcp::socket s(io);
      acceptor.accept(s, ec);
      if (ec) return;
      std::array<char, 4096> buf;
      s.read_some(asio::buffer(buf), ec);  // the request header and its first payload
      if (reset) s.set_option(asio::socket_base::linger(true, 0), ec);
      s.close(ec);
    });
    const auto http_port = FreeTcpPort();
    Engine client(VMessClientConfig({.http_port = http_port, .server_port = acceptor.local_endpoint().port()}));
    ASSERT_TRUE(client.ok()) << client.error();
    auto r = RunCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "15", "-x",
                         Proxy(http_port), "http://127.0.0.1:9/never-answered"});
    server.join();
    EXPECT_NE(r.status, 28) << "curl gave up waiting: the engine kept the request open";
    EXPECT_NE(r.out, "200");
  }
}

}  // namespace
}  // namespace zerran::testing
