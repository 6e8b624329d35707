// Bad clients and unreachable targets end their own connection with a logged cause; the listener
// keeps serving the next client.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kBadInputConfig = R"({
  "log": {"loglevel": "info", "error": "${errors}"},
  "policy": {"levels": {"0": {"handshake": 1}}},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http"}],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
})";

// Sends `bytes` (then closes our side when asked) and returns what came back before the engine
// closed the connection.
std::string Exchange(std::uint16_t port, const std::string& bytes, bool half_close) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  if (!bytes.empty()) asio::write(s, asio::buffer(bytes));
  if (half_close) s.shutdown(tcp::socket::shutdown_send);
  std::string got;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(got), ec);
  return got;
}

TEST(BadInputTest, EachBadClientEndsAloneAndTheListenerServesOn) {
  Servers servers;
  const auto port = FreeTcpPort();
  const auto errors = "/tmp/zerran-bad-" + std::to_string(port) + ".log";
  Engine engine(Substitute(kBadInputConfig, {{"port", std::to_string(port)}, {"errors", errors}}));
  ASSERT_TRUE(engine.ok()) << engine.error();
  const auto origin = std::to_string(servers.HttpOrigin());
  // A port nothing listens on, for the refused target.
  const auto refused = std::to_string(FreeTcpPort());

  struct Case {
    std::string name;
    std::string bytes;
    bool half_close;
    std::string logged;  // part of the "connection ends" cause in the log
  };
  const std::vector<Case> cases = {
      {"malformed request line", "NOT HTTP AT ALL\r\n\r\n", false, "failed to read http request"},
      {"oversize header", "GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", false,
       "failed to read http request"},
      {"sends nothing (handshake timeout)", "", false, "failed to read http request"},
      {"disconnects mid-request", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0", true, "failed to read http request"},
      {"refused target", "CONNECT 127.0.0.1:" + refused + " HTTP/1.1\r\n\r\n", true, "failed to open connection to"},
  };
  for (const auto& c : cases) {
    (void)Exchange(port, c.bytes, c.half_close);
    // The next ordinary request is still served.
    auto ok = RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(port),
                          "http://127.0.0.1:" + origin + "/next"});
    EXPECT_EQ(ok.out, "hello from /next") << c.name;
  }
  std::string log;
  for (int i = 0; i < 100; ++i) {
    log = ReadFile(errors);
    if (log.find("failed to open connection to") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
  EXPECT_NE(log.find("connection ends"), std::string::npos) << log;
  std::remove(errors.c_str());
}

}  // namespace
}  // namespace zerran::testing
