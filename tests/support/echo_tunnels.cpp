/*
 * Runs a batch of CONNECT tunnels as coroutines on one io_context, driven by the calling thread
 * alone, so the shared tally needs no lock. A tunnel adds to exactly one of the three counts when
 * it ends. One still running at the limit adds to none, so the counts may sum to less than
 * `count`.
 */
#include "support/echo_tunnels.h"

#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> Tunnel(tcp::endpoint proxy, std::uint16_t target, std::size_t bytes, unsigned seed,
                             std::shared_ptr<TunnelTally> tally) {
  using namespace asio::experimental::awaitable_operators;
  tcp::socket s(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await s.async_connect(proxy, asio::redirect_error(asio::use_awaitable, ec));
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  if (!ec) co_await asio::async_write(s, asio::buffer(connect), asio::redirect_error(asio::use_awaitable, ec));
  // The expected reply is 39 bytes: 35 of status line and 4 of line ends. Reading exactly that
  // many leaves any echoed bytes in the socket.
  std::string reply(39, '\0');
  if (!ec) co_await asio::async_read(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (ec || reply != "HTTP/1.1 200 Connection established\r\n\r\n") {
    ++tally->refused;
    co_return;
  }
  std::vector<std::uint8_t> sent(bytes), got(bytes);
  // Seeded by the tunnel's index: runs repeat, and bytes that strayed from another tunnel would
  // not match.
  std::mt19937 rng(seed);
  for (auto& b : sent) b = static_cast<std::uint8_t>(rng());
  // Both directions at once, as the echo server answers while we still send.
  boost::system::error_code wec, rec;
  // Errors go to wec and rec instead of being thrown, so a failure on one side does not cancel the
  // other; both are waited for.
  co_await (asio::async_write(s, asio::buffer(sent), asio::redirect_error(asio::use_awaitable, wec)) &&
            asio::async_read(s, asio::buffer(got), asio::redirect_error(asio::use_awaitable, rec)));
  if (!wec && !rec && sent == got) {
    ++tally->intact;
  } else {
    ++tally->damaged;
  }
}

}  // namespace

TunnelTally RunEchoTunnels(std::uint16_t proxy_port, std::uint16_t echo, int count, std::size_t bytes,
                           std::chrono::seconds limit) {
  asio::io_context io;
  // Coroutines suspended at the limit live until io is destroyed, after this local pointer is
  // gone, so each holds its own share.
  auto tally = std::make_shared<TunnelTally>();
  const tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), proxy_port);
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(io, Tunnel(proxy, echo, bytes, static_cast<unsigned>(i), tally), asio::detached);
  }
  // Returns early once every tunnel has ended.
  io.run_for(limit);
  return *tally;
}

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The fallback serves an unset variable only: "12x" gives 12, and a set but empty one gives 0.
long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atol(v) : fallback;
}

}  // namespace zerran::testing
