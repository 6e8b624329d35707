// A CONNECT tunnel or a plain request to the direct outbound with nothing to look at the bytes
// (no sniffing, no per-user counters): the outbound gives its connection back and the inbound
// relays between the client and the target itself. Driven by blocking sockets on loopback, every
// wait bounded.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>

#include "support/engine.h"
#include "support/vmess_chain.h"
#include "zerran-core/features/stats/stats.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kJoinedTunnelConfig = R"({
  "log": {"loglevel": "debug", "access": "none", "error": "${errors}"},
  "stats": {},
  "policy": {
    "levels": {"0": {"handshake": 4, "connIdle": ${idle}, "uplinkOnly": 5, "downlinkOnly": 5}},
    "system": {"statsInboundUplink": true, "statsInboundDownlink": true,
               "statsOutboundUplink": true, "statsOutboundDownlink": true}
  },
  "inbounds": [{"tag": "${inbound}", "listen": "127.0.0.1", "port": ${port}, ${protocol}}],
  "outbounds": [
    {"tag": "direct", "protocol": "freedom"${via}},
    {"tag": "relay", "protocol": "freedom"}
  ]
})";

constexpr int kWaitMs = 10000;

bool ReadableWithin(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

// Up to `n` bytes, fewer when the stream ends or nothing comes for a while.
std::string ReadUpTo(tcp::socket& s, std::size_t n) {
  std::string out;
  char chunk[16384];
  while (out.size() < n && ReadableWithin(s.native_handle())) {
    const auto got = ::recv(s.native_handle(), chunk, std::min(sizeof chunk, n - out.size()), 0);
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

// An HTTP message head: everything up to the blank line, read a byte at a time so nothing behind it
// is taken.
std::string ReadHead(tcp::socket& s) {
  std::string out;
  char c;
  while (out.size() < 16384 && !out.ends_with("\r\n\r\n") && ReadableWithin(s.native_handle()) &&
         ::recv(s.native_handle(), &c, 1, 0) == 1) {
    out.push_back(c);
  }
  return out;
}

// Whether the peer's end of the stream (or a reset) arrives, with no more bytes before it.
bool EndsWithoutMore(tcp::socket& s) {
  if (!ReadableWithin(s.native_handle())) return false;
  char c;
  return ::recv(s.native_handle(), &c, 1, 0) <= 0;
}

class JoinedTunnelTest : public ::testing::Test {
 protected:
  // One inbound only: the log drops lines once 16 wait to be written, and the tests look for one.
  void Start(const std::string& idle = "300", const std::string& via = "", const std::string& inbound = "http") {
    target.open(tcp::v4());
    target.bind({asio::ip::make_address("127.0.0.1"), 0});
    target.listen();
    port = FreeTcpPort();
    const std::string door_settings = R"("protocol": "dokodemo-door", "settings": {"address": "127.0.0.1", "port": )" +
                                      std::to_string(target.local_endpoint().port()) + R"(, "network": "tcp"})";
    const std::map<std::string, std::string> protocols = {
        {"http", R"("protocol": "http")"}, {"socks", R"("protocol": "socks")"}, {"door", door_settings}};
    error_log = "/tmp/zerran-joined-" + std::to_string(port) + ".log";
    engine = std::make_unique<Engine>(
        Substitute(kJoinedTunnelConfig, {{"port", std::to_string(port)},
                                         {"inbound", inbound},
                                         {"protocol", protocols.at(inbound)},
                                         {"errors", error_log},
                                         {"idle", idle},
                                         {"via", via}}));
    ASSERT_TRUE(engine->ok()) << engine->error();
  }
  void TearDown() override {
    engine.reset();
    if (!error_log.empty()) std::remove(error_log.c_str());
  }

  // Opens a tunnel through the engine to the test's target (with `early` bytes behind the
  // header) and accepts the engine's connection there.
  void Open(const std::string& early = "") {
    client.connect({asio::ip::make_address("127.0.0.1"), port});
    header = "CONNECT 127.0.0.1:" + std::to_string(target.local_endpoint().port()) + " HTTP/1.1\r\n\r\n";
    asio::write(client, asio::buffer(header + early));
    ASSERT_EQ(ReadUpTo(client, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
    ASSERT_TRUE(ReadableWithin(target.native_handle())) << "the engine did not dial the target";
    far = target.accept();
  }

  // Bytes of the inbound's own handshake, each way.
  struct Handshake {
    std::size_t up = 0;
    std::size_t down = 0;
  };
  // Opens a plain stream to the target through the SOCKS ("socks") or the dokodemo-door ("door")
  // inbound.
  Handshake OpenPlain(const std::string& tag) {
    if (tag == "door") {
      client.connect({asio::ip::make_address("127.0.0.1"), port});
      return {};
    }
    client.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string greeting("\x05\x01\x00", 3);
    asio::write(client, asio::buffer(greeting));
    EXPECT_EQ(ReadUpTo(client, 2), std::string("\x05\x00", 2));
    const auto target_port = target.local_endpoint().port();
    const std::string connect = std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                                static_cast<char>(target_port >> 8) + static_cast<char>(target_port & 0xff);
    asio::write(client, asio::buffer(connect));
    const std::string reply = ReadUpTo(client, 10);
    EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    return {.up = greeting.size() + connect.size(), .down = 2 + reply.size()};
  }

  std::int64_t Counter(const std::string& name) {
    auto stats = engine->instance().GetFeature<features::stats::Manager>();
    auto counter = stats ? stats->GetCounter(name) : nullptr;
    return counter ? counter->Value() : -1;
  }

  // The log is written by its own thread: waits a little for `text` to show.
  bool Logged(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (ReadFile(error_log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::uint16_t port = 0;
  std::string error_log;
  std::string header;
  std::unique_ptr<Engine> engine;
  asio::io_context io;
  tcp::acceptor target{io};
  tcp::socket client{io};
  tcp::socket far{io};
};

TEST_F(JoinedTunnelTest, CarriesBothWaysAndCountsEveryByte) {
  Start();
  const std::string early = "early bytes right behind the header";
  Open(early);
  EXPECT_EQ(ReadUpTo(far, early.size()), early);
  EXPECT_TRUE(Logged("given back to the inbound")) << ReadFile(error_log);

  // Both ways in turns, each larger than one read.
  std::size_t up = early.size();
  std::size_t down = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string to_target(20000 + round, static_cast<char>('a' + round));
    asio::write(client, asio::buffer(to_target));
    ASSERT_EQ(ReadUpTo(far, to_target.size()), to_target) << round;
    const std::string to_client(15000 + round, static_cast<char>('A' + round));
    asio::write(far, asio::buffer(to_client));
    ASSERT_EQ(ReadUpTo(client, to_client.size()), to_client) << round;
    up += to_target.size();
    down += to_client.size();
  }
  // Both finishing ends the tunnel on both sides.
  client.shutdown(tcp::socket::shutdown_send);
  far.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(EndsWithoutMore(far));
  EXPECT_TRUE(EndsWithoutMore(client));

  // The outbound counts what reached the target and came back; the inbound counts the client's
  // whole connection, the request header and the reply included.
  EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>uplink"), static_cast<std::int64_t>(up));
  EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>downlink"), static_cast<std::int64_t>(down));
  EXPECT_EQ(Counter("inbound>>>http>>>traffic>>>uplink"), static_cast<std::int64_t>(header.size() + up));
  EXPECT_EQ(Counter("inbound>>>http>>>traffic>>>downlink"), static_cast<std::int64_t>(39 + down));
}

TEST_F(JoinedTunnelTest, AClientThatStopsSendingStillGetsTheAnswer) {
  Start();
  Open();
  asio::write(client, asio::buffer(std::string("question")));
  client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(ReadUpTo(far, 8), "question");
  asio::write(far, asio::buffer(std::string("answer")));
  EXPECT_EQ(ReadUpTo(client, 6), "answer");
  // The target finishing too ends the tunnel: the client sees the end, with nothing more.
  far.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(EndsWithoutMore(client));
}

TEST_F(JoinedTunnelTest, IdleTunnelEndsBothSides) {
  Start("1");
  Open();
  EXPECT_TRUE(EndsWithoutMore(client));
  EXPECT_TRUE(EndsWithoutMore(far));
}

TEST_F(JoinedTunnelTest, OutboundDialingThroughAnotherGivesBackOnlyItsOwnConnection) {
  // The direct outbound's transport dials through the relay outbound, with the tunnel's context:
  // the direct outbound gives back its connection over the relay's link, and the relay, whose
  // dispatch is not the one the inbound asked about, relays that link itself.
  Start("300", R"(, "proxySettings": {"tag": "relay", "transportLayer": true})");
  Open();
  for (const std::string text : {"through", "two outbounds"}) {
    asio::write(client, asio::buffer(text));
    ASSERT_EQ(ReadUpTo(far, text.size()), text);
    asio::write(far, asio::buffer(text));
    ASSERT_EQ(ReadUpTo(client, text.size()), text);
  }
  // Both outbounds carried the answer.
  EXPECT_EQ(Counter("outbound>>>relay>>>traffic>>>downlink"), 7 + 13);
  EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>downlink"), 7 + 13);
}

TEST_F(JoinedTunnelTest, PlainRequestsGoStraightToTheConnectionGivenBack) {
  Start();
  const std::string origin = "127.0.0.1:" + std::to_string(target.local_endpoint().port());
  client.connect({asio::ip::make_address("127.0.0.1"), port});
  std::int64_t up = 0;
  std::int64_t down = 0;
  for (const std::string path : {"/first", "/second"}) {
    asio::write(client, asio::buffer("GET http://" + origin + path + " HTTP/1.1\r\nHost: " + origin +
                                     "\r\nProxy-Connection: keep-alive\r\n\r\n"));
    // Each request reaches the origin on a connection of its own, asked to close after the answer.
    ASSERT_TRUE(ReadableWithin(target.native_handle())) << path;
    far = target.accept();
    const std::string request = ReadHead(far);
    EXPECT_TRUE(request.starts_with("GET " + std::string(path) + " HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos) << request;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    asio::write(far, asio::buffer(response));

    const std::string head = ReadHead(client);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << head;
    EXPECT_EQ(ReadUpTo(client, 5), "hello") << path;
    // The answer was whole: the engine ends the origin connection without waiting for the origin.
    EXPECT_TRUE(EndsWithoutMore(far)) << path;
    far.close();
    up += static_cast<std::int64_t>(request.size());
    down += static_cast<std::int64_t>(response.size());
  }
  EXPECT_TRUE(Logged("given back to the inbound")) << ReadFile(error_log);
  // The outbound counts exactly what reached the origin and came back.
  EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>uplink"), up);
  EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>downlink"), down);
}

TEST_F(JoinedTunnelTest, OriginGoneBeforeAnsweringGives503AndEndsTheConnection) {
  Start();
  const std::string origin = "127.0.0.1:" + std::to_string(target.local_endpoint().port());
  client.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(client, asio::buffer("GET http://" + origin + "/ HTTP/1.1\r\nHost: " + origin +
                                   "\r\nProxy-Connection: keep-alive\r\n\r\n"));
  ASSERT_TRUE(ReadableWithin(target.native_handle()));
  far = target.accept();
  EXPECT_FALSE(ReadHead(far).empty());
  far.close();
  const std::string head = ReadHead(client);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 503 ")) << head;
  EXPECT_TRUE(EndsWithoutMore(client));
}

TEST_F(JoinedTunnelTest, SocksAndDokodemoStreamsAlsoGetTheConnectionBack) {
  for (const std::string tag : {"socks", "door"}) {
    SCOPED_TRACE(tag);
    Start("300", "", tag);
    const Handshake handshake = OpenPlain(tag);
    ASSERT_TRUE(ReadableWithin(target.native_handle())) << "the engine did not dial the target";
    far = target.accept();
    const std::string up(30000, 'u');
    const std::string down(25000, 'd');
    asio::write(client, asio::buffer(up));
    EXPECT_EQ(ReadUpTo(far, up.size()), up);
    asio::write(far, asio::buffer(down));
    EXPECT_EQ(ReadUpTo(client, down.size()), down);
    client.shutdown(tcp::socket::shutdown_send);
    far.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(EndsWithoutMore(far));
    EXPECT_TRUE(EndsWithoutMore(client));
    EXPECT_TRUE(Logged("given back to the inbound")) << ReadFile(error_log);
    EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>uplink"), static_cast<std::int64_t>(up.size()));
    EXPECT_EQ(Counter("outbound>>>direct>>>traffic>>>downlink"), static_cast<std::int64_t>(down.size()));
    EXPECT_EQ(Counter("inbound>>>" + tag + ">>>traffic>>>uplink"), static_cast<std::int64_t>(handshake.up + up.size()));
    EXPECT_EQ(Counter("inbound>>>" + tag + ">>>traffic>>>downlink"),
              static_cast<std::int64_t>(handshake.down + down.size()));
    client.close();
    far.close();
    target.close();
    TearDown();
  }
}

// The VMess server's inbound joins its body codec to the connection given back, and the client's
// HTTP inbound joins its client to the VMess outbound's codec. A target that is silent for longer
// than the answer header waits for a first payload gets the header sent alone, and nothing of what
// comes later is lost.
TEST_F(JoinedTunnelTest, VMessServerGetsTheConnectionBackAndASilentTargetLosesNothing) {
  target.open(tcp::v4());
  target.bind({asio::ip::make_address("127.0.0.1"), 0});
  target.listen();
  const auto server_port = FreeTcpPort();
  error_log = "/tmp/zerran-joined-vmess-" + std::to_string(server_port) + ".log";
  // The log is the process's: both engines write to the one file.
  const std::string log = R"({"loglevel": "debug", "error": ")" + error_log + R"("})";
  Engine server(VMessServerConfig({.port = server_port, .uplink_only = 5, .downlink_only = 5, .log = log}));
  ASSERT_TRUE(server.ok()) << server.error();
  port = FreeTcpPort();
  Engine vmess_client(
      VMessClientConfig({.http_port = port, .server_port = server_port, .uplink_only = 5, .downlink_only = 5, .log = log}));
  ASSERT_TRUE(vmess_client.ok()) << vmess_client.error();
  // The log drops lines once 16 wait to be written: the start-up lines of both engines go out
  // first, so that the connection's (ten of them) all find room.
  (void)Logged("listening TCP on 127.0.0.1:" + std::to_string(port));

  Open();
  asio::write(client, asio::buffer(std::string("question")));
  EXPECT_EQ(ReadUpTo(far, 8), "question");
  for (const auto given_port : {target.local_endpoint().port(), server_port}) {
    EXPECT_TRUE(Logged("connection to tcp:127.0.0.1:" + std::to_string(given_port) + " given back to the inbound"))
        << ReadFile(error_log);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  asio::write(far, asio::buffer(std::string("late answer")));
  EXPECT_EQ(ReadUpTo(client, 11), "late answer");
  const std::string bulk(200000, 'b');
  asio::write(far, asio::buffer(bulk));
  EXPECT_EQ(ReadUpTo(client, bulk.size()), bulk);
  far.shutdown(tcp::socket::shutdown_send);
  client.shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(EndsWithoutMore(client));
  EXPECT_TRUE(EndsWithoutMore(far));
}

}  // namespace
}  // namespace zerran::testing
