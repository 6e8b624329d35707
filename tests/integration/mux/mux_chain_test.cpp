// Two engines joined by one multiplexed VMess connection on loopback (HTTP inbound -> VMess
// outbound with mux -> VMess inbound -> direct) to local servers: curl with parallel transfers,
// many tunnels of random data at once, datagrams through a dokodemo-door inbound, the concurrency
// limit, a session that ends early, and the connection dying under its sessions. A relay between
// the engines counts the connections that carry them.
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <random>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/echo_tunnels.h"
#include "support/engine.h"
#include "support/tcp_tap.h"
#include "support/udp_round_trips.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string Proxy(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A CONNECT tunnel through the HTTP inbound to an echo server, driven with blocking calls that
// give up after a few seconds.
class Tunnel {
 public:
  Tunnel(std::uint16_t proxy, std::uint16_t echo) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), proxy}, ec);
    if (ec) return;
    timeval wait{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(echo) + " HTTP/1.1\r\n\r\n";
    asio::write(socket_, asio::buffer(connect), ec);
    std::string reply(kEstablished.size(), '\0');
    if (!ec) asio::read(socket_, asio::buffer(reply), ec);
    open_ = !ec && reply == kEstablished;
  }
  bool open() const { return open_; }

  // Sends the bytes and reads them back.
  bool Echo(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    std::string back(bytes.size(), '\0');
    if (!ec) asio::read(socket_, asio::buffer(back), ec);
    return !ec && back == bytes;
  }

  // Reads until the tunnel ends; false when it was still open after the read time-out.
  bool EndsSoon() {
    std::array<char, 4096> buf;
    for (;;) {
      boost::system::error_code ec;
      socket_.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
      if (ec) return ec != asio::error::would_block && ec != asio::error::try_again;
    }
  }

  // Ends the tunnel abruptly, as a client that crashes does.
  void Abort() {
    boost::system::error_code ec;
    socket_.set_option(tcp::socket::linger(true, 0), ec);
    socket_.close(ec);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool open_ = false;
};

// The two engines with a relay between them that counts connections.
struct MuxChain {
  explicit MuxChain(int concurrency, std::uint16_t udp_target = 0)
      : server_port(FreeTcpPort()),
        server(VMessServerConfig({.port = server_port, .uplink_only = 10, .downlink_only = 10})),
        tap(server_port),
        http_port(FreeTcpPort()),
        udp_port(udp_target != 0 ? FreeTcpPort() : std::uint16_t{0}),
        client(VMessClientConfig({.http_port = http_port,
                                  .server_port = tap.port(),
                                  .security = "aes-128-gcm",
                                  .udp_port = udp_port,
                                  .udp_target = udp_target,
                                  .uplink_only = 10,
                                  .downlink_only = 10,
                                  .mux_concurrency = concurrency})) {}

  std::uint16_t server_port;
  Engine server;
  TcpTap tap;
  std::uint16_t http_port;
  std::uint16_t udp_port;
  Engine client;
};

std::string RandomText(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(MuxChainTest, ParallelTransfersAndManyStreamsShareOneConnection) {
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto origin = std::to_string(servers.HttpOrigin());
  MuxChain chain(128);
  ASSERT_TRUE(chain.server.ok()) << chain.server.error();
  ASSERT_TRUE(chain.client.ok()) << chain.client.error();

  // 100 tunnels at once, each checked byte for byte, over a single connection between the engines.
  constexpr int kStreams = 100;
  const auto bytes = static_cast<std::size_t>(EnvOr("ZERRAN_LOAD_BYTES", 64 * 1024));
  const TunnelTally tally = RunEchoTunnels(chain.http_port, echo, kStreams, bytes, std::chrono::minutes(2));
  EXPECT_EQ(tally.intact, kStreams);
  EXPECT_EQ(tally.refused, 0);
  EXPECT_EQ(tally.damaged, 0);
  EXPECT_EQ(chain.tap.connections(), 1);

  // curl's parallel transfers; a connection carries 128 sessions in its life, so these may need a
  // second one, never one each.
  constexpr int kTransfers = 24;
  std::vector<std::string> argv = {"curl", "-s", "--no-progress-meter", "--max-time", "30", "--parallel", "--parallel-max", "12",
                                   "-x", Proxy(chain.http_port)};
  // Paths end with a mark, so no path's answer is found inside another's.
  const auto path = [](int i) { return "/t" + std::to_string(i) + "."; };
  for (int i = 0; i < kTransfers; ++i) argv.push_back("http://127.0.0.1:" + origin + path(i));
  auto out = RunCommand(argv, 40);
  EXPECT_EQ(out.status, 0);
  std::size_t expected_size = 0;
  for (int i = 0; i < kTransfers; ++i) {
    EXPECT_NE(out.out.find("hello from " + path(i)), std::string::npos) << path(i);
    expected_size += ("hello from " + path(i)).size();
  }
  EXPECT_EQ(out.out.size(), expected_size);
  EXPECT_LE(chain.tap.connections(), 2);
}

TEST(MuxChainTest, DatagramsCrossTheConnectionWhole) {
  Servers servers;
  const auto udp_echo = servers.UdpEcho();
  MuxChain chain(8, udp_echo);
  ASSERT_TRUE(chain.server.ok()) << chain.server.error();
  ASSERT_TRUE(chain.client.ok()) << chain.client.error();
  const std::vector<std::string> datagrams = {"first", std::string(1400, 'x'), "third"};
  EXPECT_EQ(UdpRoundTrips(chain.udp_port, datagrams), datagrams);
  EXPECT_EQ(chain.tap.connections(), 1);
}

TEST(MuxChainTest, TheConcurrencyLimitOpensASecondConnection) {
  Servers servers;
  const auto echo = servers.TcpEcho();
  MuxChain chain(2);
  ASSERT_TRUE(chain.server.ok()) << chain.server.error();
  ASSERT_TRUE(chain.client.ok()) << chain.client.error();
  std::vector<std::unique_ptr<Tunnel>> tunnels;
  for (int i = 0; i < 3; ++i) {
    tunnels.push_back(std::make_unique<Tunnel>(chain.http_port, echo));
    ASSERT_TRUE(tunnels.back()->open());
    ASSERT_TRUE(tunnels.back()->Echo("open " + std::to_string(i)));
    EXPECT_EQ(chain.tap.connections(), i < 2 ? 1 : 2);
  }
}

TEST(MuxChainTest, ASessionEndingEarlyDoesNotDisturbTheOthers) {
  Servers servers;
  const auto echo = servers.TcpEcho();
  MuxChain chain(8);
  ASSERT_TRUE(chain.server.ok()) << chain.server.error();
  ASSERT_TRUE(chain.client.ok()) << chain.client.error();
  std::vector<std::unique_ptr<Tunnel>> tunnels;
  for (int i = 0; i < 3; ++i) {
    tunnels.push_back(std::make_unique<Tunnel>(chain.http_port, echo));
    ASSERT_TRUE(tunnels.back()->open());
    ASSERT_TRUE(tunnels.back()->Echo(RandomText(1000, i)));
  }
  tunnels[1]->Abort();
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(tunnels[0]->Echo(RandomText(50000, 10 + round)));
    EXPECT_TRUE(tunnels[2]->Echo(RandomText(70000, 20 + round)));
  }
  EXPECT_EQ(chain.tap.connections(), 1);
}

TEST(MuxChainTest, LosingTheConnectionEndsEveryStreamAndTheNextRequestOpensANewOne) {
  Servers servers;
  const auto echo = servers.TcpEcho();
  const auto origin = std::to_string(servers.HttpOrigin());
  MuxChain chain(8);
  ASSERT_TRUE(chain.server.ok()) << chain.server.error();
  ASSERT_TRUE(chain.client.ok()) << chain.client.error();
  std::vector<std::unique_ptr<Tunnel>> tunnels;
  for (int i = 0; i < 3; ++i) {
    tunnels.push_back(std::make_unique<Tunnel>(chain.http_port, echo));
    ASSERT_TRUE(tunnels.back()->open());
    ASSERT_TRUE(tunnels.back()->Echo("before " + std::to_string(i)));
  }
  ASSERT_EQ(chain.tap.connections(), 1);
  chain.tap.CutAll();
  for (auto& t : tunnels) EXPECT_TRUE(t->EndsSoon()) << "a stream outlived its connection";

  auto next = RunCommand({"curl", "-s", "--max-time", "15", "-x", Proxy(chain.http_port),
                          "http://127.0.0.1:" + origin + "/after"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "hello from /after");
  EXPECT_EQ(chain.tap.connections(), 2);
  // That the cut sessions say why they ended is checked where the log can be read whole: the
  // engine's logger drops lines when a burst outruns it, as the burst after a cut can.
}

}  // namespace
}  // namespace zerran::testing
