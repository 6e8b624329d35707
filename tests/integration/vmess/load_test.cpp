// Many CONNECT tunnels at once through two engines joined by VMess (HTTP inbound -> VMess outbound
// -> VMess inbound -> direct) to a local echo server, each carrying random bytes that must come
// back unchanged. ZERRAN_LOAD_BYTES lowers the bytes per tunnel (the thread-sanitizer run sends
// less); the long handshake timeout keeps a slow build from dropping clients that wait their turn.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kTunnels = 200;

std::size_t BytesPerTunnel() {
  const char* v = std::getenv("ZERRAN_LOAD_BYTES");
  return v != nullptr ? static_cast<std::size_t>(std::atol(v)) : std::size_t{1} << 20;
}

struct Outcome {
  std::atomic<int> intact{0};
  std::atomic<int> refused{0};
  std::atomic<int> damaged{0};
};

asio::awaitable<void> Tunnel(tcp::endpoint proxy, std::uint16_t target, std::size_t bytes, unsigned seed,
                             std::shared_ptr<Outcome> outcome) {
  using namespace asio::experimental::awaitable_operators;
  tcp::socket s(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await s.async_connect(proxy, asio::redirect_error(asio::use_awaitable, ec));
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  if (!ec) co_await asio::async_write(s, asio::buffer(connect), asio::redirect_error(asio::use_awaitable, ec));
  std::string reply(39, '\0');
  if (!ec) co_await asio::async_read(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (ec || reply != "HTTP/1.1 200 Connection established\r\n\r\n") {
    ++outcome->refused;
    co_return;
  }
  std::vector<std::uint8_t> sent(bytes), got(bytes);
  std::mt19937 rng(seed);
  for (auto& b : sent) b = static_cast<std::uint8_t>(rng());
  boost::system::error_code wec, rec;
  co_await (asio::async_write(s, asio::buffer(sent), asio::redirect_error(asio::use_awaitable, wec)) &&
            asio::async_read(s, asio::buffer(got), asio::redirect_error(asio::use_awaitable, rec)));
  if (!wec && !rec && sent == got) {
    ++outcome->intact;
  } else {
    ++outcome->damaged;
  }
}

TEST(VMessLoadTest, ConcurrentTunnelsLoseNothing) {
  const std::size_t bytes = BytesPerTunnel();
  // Six descriptors per tunnel live in this process: client, HTTP inbound, VMess outbound, VMess
  // inbound, direct outbound, echo.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(kTunnels) * 6 + 64) << "too few file descriptors for this many tunnels";
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port, .uplink_only = 60, .downlink_only = 60, .handshake = 60}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto http_port = FreeTcpPort();
  Engine client(VMessClientConfig({.http_port = http_port,
                                   .server_port = server_port,
                                   .security = "aes-128-gcm",
                                   .uplink_only = 60,
                                   .downlink_only = 60,
                                   .handshake = 60}));
  ASSERT_TRUE(client.ok()) << client.error();

  asio::io_context io;
  auto outcome = std::make_shared<Outcome>();
  const tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), http_port);
  for (int i = 0; i < kTunnels; ++i) {
    asio::co_spawn(io, Tunnel(proxy, echo, bytes, static_cast<unsigned>(i), outcome), asio::detached);
  }
  io.run_for(std::chrono::minutes(8));
  EXPECT_EQ(outcome->intact.load(), kTunnels);
  EXPECT_EQ(outcome->refused.load(), 0);
  EXPECT_EQ(outcome->damaged.load(), 0);
}

}  // namespace
}  // namespace zerran::testing
