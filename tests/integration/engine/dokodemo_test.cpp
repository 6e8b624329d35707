// The dokodemo-door inbound forwarding TCP and UDP through the direct outbound to local echo
// servers.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;

// Each test fills this template through Substitute, starts an engine from it and sends bytes to
// the door's port; what the echo server behind ${target} returns must equal what was sent.
// ${network} is "tcp" or "udp", so one engine is tried with one of the two at a time.
constexpr const char* kDokodemoConfig = R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{
    "tag": "door", "listen": "127.0.0.1", "port": ${port}, "protocol": "dokodemo-door",
    "settings": {"address": "127.0.0.1", "port": ${target}, "network": "${network}"}
  }],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
})";

TEST(DokodemoTest, ForwardsTcpToTheFixedTarget) {
  Servers servers;
  const auto port = FreeTcpPort();
  Engine engine(Substitute(kDokodemoConfig, {{"port", std::to_string(port)},
                                     {"target", std::to_string(servers.TcpEcho())},
                                     {"network", "tcp"}}));
  ASSERT_TRUE(engine.ok()) << engine.error();
  asio::io_context io;
  for (int i = 0; i < 3; ++i) {  // the listener serves one connection after another
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // Size and letter change with each round (5000 of 'a', 5001 of 'b', 5002 of 'c'), so bytes
    // from an earlier connection could not pass for this one's echo.
    const std::string msg(5000 + i, static_cast<char>('a' + i));
    asio::write(s, asio::buffer(msg));
    std::string back(msg.size(), '\0');
    asio::read(s, asio::buffer(back));
    EXPECT_EQ(back, msg);
  }
}

TEST(DokodemoTest, ForwardsUdpKeepingDatagramsWhole) {
  Servers servers;
  const auto port = FreeTcpPort();  // usually free for UDP as well
  Engine engine(Substitute(kDokodemoConfig, {{"port", std::to_string(port)},
                                     {"target", std::to_string(servers.UdpEcho())},
                                     {"network", "udp"}}));
  ASSERT_TRUE(engine.ok()) << engine.error();
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const asio::ip::udp::endpoint door(asio::ip::make_address("127.0.0.1"), port);
  // Each answer is awaited before the next datagram goes out. Splitting or truncating the
  // 1400-byte one would show in n, and the 2048-byte buffer has room for it.
  for (const std::string& msg : {std::string("one"), std::string(1400, 'x'), std::string("three")}) {
    s.send_to(asio::buffer(msg), door);
    std::array<char, 2048> buf{};
    asio::ip::udp::endpoint from;
    auto n = s.receive_from(asio::buffer(buf), from);
    EXPECT_EQ(std::string(buf.data(), n), msg);
    // The reply has to bear the door's own address, not the echo server's behind it.
    EXPECT_EQ(from, door);
  }
}

}  // namespace
}  // namespace zerran::testing
