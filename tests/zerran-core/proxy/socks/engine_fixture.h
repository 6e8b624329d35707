#pragma once
// A whole engine with one SOCKS inbound on loopback leading to the direct outbound, its logs, and
// a raw client for what curl would never send. Every wait is bounded.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "support/engine.h"

namespace zerran::proxy::socks::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// The two bytes of a port, big-endian.
std::string PortBytes(std::uint16_t port);

class SocksEngineTest : public ::testing::Test {
 protected:
  // Starts the engine with these "socks" settings (a JSON object).
  void Start(const std::string& settings);
  void TearDown() override;

  std::string Proxy() const { return "127.0.0.1:" + std::to_string(port); }
  // The error (or access) log once it holds `text`, or as it is after a few seconds.
  std::string WaitForLog(const std::string& path, const std::string& text);

  zerran::testing::Servers servers;
  std::uint16_t port = 0;
  std::string access_log;
  std::string error_log;
  std::unique_ptr<zerran::testing::Engine> engine;
};

// Connects to the proxy, writes `bytes` (then ends our side when asked) and returns what came
// back before the engine closed the connection.
std::string Exchange(std::uint16_t port, const std::string& bytes, bool half_close);

// Blocking steps on a socket of `io`, each bounded in time (a step that does not finish fails the
// test and gives an empty result).
void Connect(asio::io_context& io, tcp::socket& s, std::uint16_t port);
void Write(asio::io_context& io, tcp::socket& s, const std::string& bytes);
std::string ReadExactly(asio::io_context& io, tcp::socket& s, std::size_t n);
void SendTo(asio::io_context& io, udp::socket& s, std::uint16_t port, const std::string& datagram);
std::string Receive(asio::io_context& io, udp::socket& s);

}  // namespace zerran::proxy::socks::test
