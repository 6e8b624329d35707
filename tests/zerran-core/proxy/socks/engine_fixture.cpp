/*
 * Runs a real engine from a filled-in configuration and drives it over loopback sockets, so that a
 * test can work in plain blocking steps. Each blocking helper hands a small coroutine to RunCoro
 * on an io_context and turns a missing result into a failed expectation or an empty string. The
 * coroutines return socket errors as false or as shorter data and do not throw them. Start comes
 * first, since it picks the port and the log paths that the client steps, WaitForLog and TearDown
 * depend on.
 */
#include "engine_fixture.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/coro.h"

namespace zerran::proxy::socks::test {
namespace {

using namespace std::chrono_literals;
// The error arrives beside the byte count instead of being thrown, so a read that ends early still
// hands over what it got.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ${port} and ${settings} stand outside quotes because a number and a JSON object replace them;
// the log paths are filled in inside theirs.
constexpr const char* kSocksConfig = R"({
  "log": {"loglevel": "info", "access": "${access}", "error": "${errors}"},
  "policy": {"levels": {"0": {"handshake": 1, "connIdle": 300, "uplinkOnly": 1, "downlinkOnly": 1}}},
  "inbounds": [{"tag": "socks", "listen": "127.0.0.1", "port": ${port}, "protocol": "socks", "settings": ${settings}}],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
})";

tcp::endpoint Loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

asio::awaitable<bool> ConnectCoro(tcp::socket& s, std::uint16_t port) {
  auto [ec] = co_await s.async_connect(Loopback(port), kTuple);
  co_return !ec;
}

asio::awaitable<bool> WriteCoro(tcp::socket& s, std::string bytes) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), kTuple);
  co_return !ec;
}

// If the stream ends early the result is cut to what came: asking for 10 bytes and getting 2 gives
// a string of 2.
asio::awaitable<std::string> ReadExactlyCoro(tcp::socket& s, std::size_t n) {
  std::string data(n, '\0');
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(data), kTuple);
  data.resize(got);
  co_return data;
}

asio::awaitable<std::string> ExchangeCoro(tcp::socket& s, std::uint16_t port, std::string bytes, bool half_close) {
  std::string got;
  auto [connect_ec] = co_await s.async_connect(Loopback(port), kTuple);
  if (connect_ec) co_return got;
  if (!bytes.empty()) {
    auto [write_ec, written] = co_await asio::async_write(s, asio::buffer(bytes), kTuple);
    if (write_ec) co_return got;
  }
  boost::system::error_code ignored;
  if (half_close) s.shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> chunk;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kTuple);
    // Appended before the error is checked, so bytes reported together with an error are kept. The
    // end of the stream is also an error here and is the normal way out.
    got.append(chunk.data(), n);
    if (ec) co_return got;
  }
}

asio::awaitable<bool> SendToCoro(udp::socket& s, std::uint16_t port, std::string datagram) {
  auto [ec, n] = co_await s.async_send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                          kTuple);
  co_return !ec;
}

asio::awaitable<std::string> ReceiveCoro(udp::socket& s) {
  std::array<char, 4096> data;
  udp::endpoint from;
  auto [ec, n] = co_await s.async_receive_from(asio::buffer(data), from, kTuple);
  // An error and an empty datagram look the same to the caller.
  co_return ec ? std::string() : std::string(data.data(), n);
}

}  // namespace

// 2082 is 0x0822 and gives 08 22. The braces build the string from two characters, so the zero
// byte of port 80 (00 50) is kept.
std::string PortBytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

void SocksEngineTest::Start(const std::string& settings) {
  port = zerran::testing::FreeTcpPort();
  access_log = "/tmp/zerran-socks-access-" + std::to_string(port) + ".log";
  error_log = "/tmp/zerran-socks-errors-" + std::to_string(port) + ".log";
  engine = std::make_unique<zerran::testing::Engine>(zerran::testing::Substitute(
      kSocksConfig,
      {{"port", std::to_string(port)}, {"access", access_log}, {"errors", error_log}, {"settings", settings}}));
  ASSERT_TRUE(engine->ok()) << engine->error();
}

void SocksEngineTest::TearDown() {
  // The engine goes first, so its logs are no longer in use when they are removed.
  engine.reset();
  if (!access_log.empty()) std::remove(access_log.c_str());
  if (!error_log.empty()) std::remove(error_log.c_str());
}

std::string SocksEngineTest::WaitForLog(const std::string& path, const std::string& text) {
  std::string log;
  // 100 tries 50 ms apart, about 5 seconds of waiting.
  for (int i = 0; i < 100; ++i) {
    log = zerran::testing::ReadFile(path);
    if (log.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  return log;
}

std::string Exchange(std::uint16_t port, const std::string& bytes, bool half_close) {
  asio::io_context io;
  tcp::socket s(io);
  // Running out of time drops whatever was already collected and gives an empty string.
  return zerran::testing::RunCoro(io, ExchangeCoro(s, port, bytes, half_close), 15s).value_or("");
}

void Connect(asio::io_context& io, tcp::socket& s, std::uint16_t port) {
  EXPECT_TRUE(zerran::testing::RunCoro(io, ConnectCoro(s, port)).value_or(false));
}

void Write(asio::io_context& io, tcp::socket& s, const std::string& bytes) {
  EXPECT_TRUE(zerran::testing::RunCoro(io, WriteCoro(s, bytes)).value_or(false));
}

std::string ReadExactly(asio::io_context& io, tcp::socket& s, std::size_t n) {
  return zerran::testing::RunCoro(io, ReadExactlyCoro(s, n)).value_or("");
}

void SendTo(asio::io_context& io, udp::socket& s, std::uint16_t port, const std::string& datagram) {
  EXPECT_TRUE(zerran::testing::RunCoro(io, SendToCoro(s, port, datagram)).value_or(false));
}

std::string Receive(asio::io_context& io, udp::socket& s) {
  return zerran::testing::RunCoro(io, ReceiveCoro(s)).value_or("");
}

}  // namespace zerran::proxy::socks::test
