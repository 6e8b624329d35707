// Many CONNECT tunnels at once through the HTTP inbound and the direct outbound to a local echo
// server, each carrying random bytes that must come back unchanged. ZERRAN_LOAD_TUNNELS and
// ZERRAN_LOAD_BYTES change the load (the thread-sanitizer run sends less per tunnel). The long
// handshake timeout keeps a slow sanitizer build from dropping clients that wait their turn.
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

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int EnvOr(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

constexpr const char* kConfig = R"({
  "log": {"loglevel": "warning"},
  "policy": {"levels": {"0": {"handshake": 60}}},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http"}],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
})";

struct Outcome {
  std::atomic<int> intact{0};
  std::atomic<int> failed{0};
};

asio::awaitable<void> Tunnel(tcp::endpoint proxy, std::uint16_t target, std::size_t bytes, unsigned seed,
                             std::shared_ptr<Outcome> outcome) {
  using namespace asio::experimental::awaitable_operators;
  tcp::socket s(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  auto ok = [&] { return !ec; };
  co_await s.async_connect(proxy, asio::redirect_error(asio::use_awaitable, ec));
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  if (ok()) co_await asio::async_write(s, asio::buffer(connect), asio::redirect_error(asio::use_awaitable, ec));
  std::string reply(39, '\0');
  if (ok()) co_await asio::async_read(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (!ok() || reply != "HTTP/1.1 200 Connection established\r\n\r\n") {
    ++outcome->failed;
    co_return;
  }
  std::vector<std::uint8_t> sent(bytes), got(bytes);
  std::mt19937 rng(seed);
  for (auto& b : sent) b = static_cast<std::uint8_t>(rng());
  // Both directions at once, as the echo server answers while we still send.
  boost::system::error_code wec, rec;
  co_await (asio::async_write(s, asio::buffer(sent), asio::redirect_error(asio::use_awaitable, wec)) &&
            asio::async_read(s, asio::buffer(got), asio::redirect_error(asio::use_awaitable, rec)));
  if (!wec && !rec && sent == got) {
    ++outcome->intact;
  } else {
    ++outcome->failed;
  }
}

TEST(LoadTest, ConcurrentTunnelsLoseNothing) {
  const int tunnels = EnvOr("ZERRAN_LOAD_TUNNELS", 500);
  const std::size_t bytes = static_cast<std::size_t>(EnvOr("ZERRAN_LOAD_BYTES", 1 << 20));
  // Four descriptors per tunnel live in this process (client, inbound, outbound, echo).
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(tunnels) * 4 + 64) << "too few file descriptors for this many tunnels";
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto port = FreeTcpPort();
  Engine engine(Substitute(kConfig, {{"port", std::to_string(port)}}));
  ASSERT_TRUE(engine.ok()) << engine.error();

  asio::io_context io;
  auto outcome = std::make_shared<Outcome>();
  const tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < tunnels; ++i) {
    asio::co_spawn(io, Tunnel(proxy, echo, bytes, static_cast<unsigned>(i), outcome), asio::detached);
  }
  io.run_for(std::chrono::minutes(8));
  EXPECT_EQ(outcome->intact.load(), tunnels);
  EXPECT_EQ(outcome->failed.load(), 0);
}

}  // namespace
}  // namespace zerran::testing
