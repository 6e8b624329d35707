// The HTTP inbound, the dispatcher and the direct and block outbounds together, driven by curl
// and raw sockets on loopback.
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

// Runs an engine with an HTTP inbound and a single outbound, sends it requests by curl or raw
// sockets, and checks the bytes that return, the connections made and the lines logged. The
// fixture's Start fills this template and starts the engine, so it comes first in each test,
// before the port or log paths are used. Servers supplies the local origins and echo servers. The
// value for ${more_inbounds} follows a closing brace directly, so when it isn't empty it must
// begin with its own comma.
constexpr const char* kHttpProxyConfig = R"({
  "log": {"loglevel": "info", "access": "${access}", "error": "${errors}"},
  "policy": {"levels": {"0": {"handshake": 2, "connIdle": ${idle}, "uplinkOnly": 1, "downlinkOnly": 1}}},
  "inbounds": [{
    "tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http",
    "sniffing": {"enabled": true, "destOverride": ["http", "tls"]},
    "settings": ${http_settings}
  }${more_inbounds}],
  "outbounds": [
    {"tag": "${first}", "protocol": "${first_protocol}", "settings": ${first_settings}}
  ]
})";

// Holds one engine with its log files and the local servers for one test. The port is 0 and the
// log paths are empty until Start has run.
class HttpProxyTest : public ::testing::Test {
 protected:
  // Starts an engine whose HTTP inbound leads to a direct outbound unless told otherwise.
  void Start(std::vector<std::pair<std::string, std::string>> overrides = {}) {
    // The port also goes into the log names, so engines on different ports write to different
    // files.
    port = FreeTcpPort();
    access_log = "/tmp/zerran-access-" + std::to_string(port) + ".log";
    error_log = "/tmp/zerran-errors-" + std::to_string(port) + ".log";
    std::vector<std::pair<std::string, std::string>> values = {
        {"port", std::to_string(port)}, {"access", access_log}, {"errors", error_log}, {"idle", "300"}, {"http_settings", "{}"}, {"more_inbounds", ""},
        {"first", "direct"}, {"first_protocol", "freedom"}, {"first_settings", "{}"}};
    // An override replaces the default of the same name: {"idle", "1"} turns the 300 into 1. A
    // name that isn't in the list above changes nothing.
    for (auto& [k, v] : overrides) {
      for (auto& [name, value] : values) {
        if (name == k) value = v;
      }
    }
    engine = std::make_unique<Engine>(Substitute(kHttpProxyConfig, values));
    ASSERT_TRUE(engine->ok()) << engine->error();
  }
  void TearDown() override {
    // The engine goes before its log files are deleted, while the servers are still there. Without
    // Start both paths are empty and nothing is removed.
    engine.reset();
    if (!access_log.empty()) std::remove(access_log.c_str());
    if (!error_log.empty()) std::remove(error_log.c_str());
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port); }

  Servers servers;
  std::uint16_t port = 0;
  std::string access_log;
  std::string error_log;
  std::unique_ptr<Engine> engine;
};

TEST_F(HttpProxyTest, PlainGetsReuseTheClientConnection) {
  Start();
  const auto origin = std::to_string(servers.HttpOrigin());
  // curl prints the -w text after each transfer, so every body is followed by the number of new
  // connections its own request needed.
  auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", Proxy(), "-H", "Proxy-Connection: keep-alive", "-w",
                       " connects=%{num_connects}\n", "http://127.0.0.1:" + origin + "/a",
                       "http://127.0.0.1:" + origin + "/b"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The second request goes over the same client connection: curl makes no new connect.
  EXPECT_EQ(r.out, "hello from /a connects=1\nhello from /b connects=0\n");
  std::string access;
  // Waits at most 50 times 20 ms for the later request, /b, to show in the log; the line for /a,
  // checked below, belongs to the request before it.
  for (int i = 0; i < 50 && access.find("/b") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    access = ReadFile(access_log);
  }
  EXPECT_NE(access.find("accepted http://127.0.0.1:" + origin + "/a [direct]"), std::string::npos) << access;
}

TEST_F(HttpProxyTest, ResponseOfUnknownLengthClosesTheConnection) {
  Start();
  const auto origin = std::to_string(servers.HttpOrigin(/*chunked=*/true));
  auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", Proxy(), "-H", "Proxy-Connection: keep-alive", "-w",
                       " connects=%{num_connects}\n", "http://127.0.0.1:" + origin + "/a",
                       "http://127.0.0.1:" + origin + "/b"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Both requests asked for keep-alive, yet the second needs a new connection as well: the first
  // one did not outlive an answer whose length was not announced.
  EXPECT_EQ(r.out, "hello from /a connects=1\nhello from /b connects=1\n");
}

TEST_F(HttpProxyTest, UploadExpectingContinueCompletes) {
  Start();
  const auto origin = std::to_string(servers.HttpOrigin());
  // curl waits for the interim answer before it sends the body, then for the final one.
  auto r = RunCommand({"curl", "-s", "--max-time", "10", "--expect100-timeout", "8", "-x", Proxy(), "-H",
                       "Expect: 100-continue", "--data-binary", std::string(3000, 'u'), "-w", " %{http_code}",
                       "http://127.0.0.1:" + origin + "/up"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The origin's answer includes the size of the body it got, so 3000 shows that the whole upload
  // arrived, and 200 is the final status, not the interim one.
  EXPECT_EQ(r.out, "hello from /up (3000 bytes) 200");
}

TEST_F(HttpProxyTest, RequestsBackToTheEngineAreRefusedAtOnce) {
  const auto other = FreeTcpPort();
  // allowTransparent is for the first case below, whose request line has only a path, so that the
  // target comes from Host. The extra inbound gives the third case a second listening port.
  Start({{"http_settings", R"({"allowTransparent": true})"},
         {"more_inbounds", R"(, {"tag": "other", "listen": "127.0.0.1", "port": )" + std::to_string(other) +
                               R"(, "protocol": "dokodemo-door", "settings": {"address": "127.0.0.1", "port": 9, "network": "tcp"}})"}});
  struct Case {
    std::string request;
    std::string dest;  // as the refusal names it
  };
  // Taken after Start, which is what chooses the port.
  const std::string self = std::to_string(port);
  const Case cases[] = {
      // A transparent request whose Host is the inbound itself: each hop would make another.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + self + "\r\n\r\n", "127.0.0.1:" + self},
      // A tunnel to its own port, which a client could chain a hundred times.
      {"CONNECT 127.0.0.1:" + self + " HTTP/1.1\r\n\r\n", "127.0.0.1:" + self},
      // Another inbound of the same engine, by name.
      {"CONNECT localhost:" + std::to_string(other) + " HTTP/1.1\r\n\r\n", "localhost:" + std::to_string(other)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(c.request));
    // Closed without an answer, and without a connection made anywhere.
    std::string got;
    boost::system::error_code ec;
    // With a dynamic buffer the read goes on until the stream ends, so eof is the expected result;
    // a reset connection would leave another code in ec.
    asio::read(s, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(got, "");
    const std::string cause = "refused a forwarding loop: " + c.dest + " is a listening address of this engine";
    std::string errors;
    for (int i = 0; i < 50 && errors.find(cause) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      errors = ReadFile(error_log);
    }
    EXPECT_NE(errors.find(cause), std::string::npos) << errors;
    // Checked once the refusal has reached the file. The log covers the engine's whole run, so no
    // case up to this one may have led to a dial.
    EXPECT_EQ(errors.find("opening connection to"), std::string::npos) << errors;
  }
}

TEST_F(HttpProxyTest, ConnectTunnelCarriesEarlyDataFirst) {
  Start();
  const auto echo = servers.TcpEcho();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // The space after \x01 also ends the hex escape: the 'e' of "early" is a hex digit and would
  // otherwise be read as part of it.
  const std::string early = "\x16\x03\x01 early bytes";
  // Header and early bytes leave in one write, so the engine may take both in one read and must
  // still pass the rest on to the target.
  asio::write(s, asio::buffer("CONNECT 127.0.0.1:" + std::to_string(echo) + " HTTP/1.1\r\nHost: x\r\n\r\n" + early));
  // The reply line with its blank line is 39 bytes long and the early bytes are 15, so exactly 54
  // are read and the echo must follow the reply directly.
  std::string reply(39 + early.size(), '\0');
  asio::read(s, asio::buffer(reply));
  EXPECT_EQ(reply.substr(0, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(reply.substr(39), early);
  asio::write(s, asio::buffer(std::string("later")));
  std::string later(5, '\0');
  asio::read(s, asio::buffer(later));
  EXPECT_EQ(later, "later");
}

TEST_F(HttpProxyTest, BasicCredentials) {
  Start({{"http_settings", R"({"accounts": [{"user": "me", "pass": "secret"}]})"}});
  const auto url = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/x";
  struct Case {
    std::string user;
    std::string want;
  };
  for (const Case& c : {Case{"me:secret", "200"}, Case{"me:wrong", "407"}, Case{"", "407"}}) {
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w", "%{http_code}", "-x", Proxy()};
    // An empty user leaves -U out altogether, which tests a request with no credentials rather
    // than one with an empty name.
    if (!c.user.empty()) {
      argv.push_back("-U");
      argv.push_back(c.user);
    }
    argv.push_back(url);
    auto r = RunCommand(argv);
    EXPECT_EQ(r.out, c.want) << c.user;
  }
}

TEST_F(HttpProxyTest, BlockOutboundRefusesATunnel) {
  Start({{"first", "block"}, {"first_protocol", "blackhole"}, {"first_settings", R"({"response": {"type": "http"}})"}});
  const auto origin = std::to_string(servers.HttpOrigin());
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer("CONNECT 127.0.0.1:" + origin + " HTTP/1.1\r\n\r\n"));
  // The tunnel opens, then the refusal comes through it and the engine ends the connection.
  std::string got;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(got), ec);
  // The 403 is ordinary tunnel data here, compared byte for byte: the tunnel reply ends its lines
  // with \r\n, the blackhole's answer with a bare \n.
  EXPECT_EQ(got, std::string("HTTP/1.1 200 Connection established\r\n\r\n") +
                     "HTTP/1.1 403 Forbidden\nConnection: close\nCache-Control: max-age=3600, public\n"
                     "Content-Length: 0\n\n\n");
  // The origin was really listening, so a count of zero shows that the outbound never dialed it.
  EXPECT_EQ(servers.http_connections(), 0);
}

TEST_F(HttpProxyTest, BlockOutboundAnswersAPlainRequestWith403) {
  Start({{"first", "block"}, {"first_protocol", "blackhole"}, {"first_settings", R"({"response": {"type": "http"}})"}});
  const auto url = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/";
  auto r = RunCommand({"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w", "%{http_code}", "-x", Proxy(), url});
  // Outside a tunnel, curl parses the blackhole's answer as the response itself, so the refusal
  // becomes the status.
  EXPECT_EQ(r.out, "403");
  EXPECT_EQ(servers.http_connections(), 0);
}

TEST_F(HttpProxyTest, SniffingOverridesABareIpTarget) {
  Start();
  const auto echo = servers.TcpEcho();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer("CONNECT 127.0.0.1:" + std::to_string(echo) + " HTTP/1.1\r\n\r\n"));
  std::string reply(39, '\0');
  // The tunnel reply is read in full first, so that what is read later can only be the echoed
  // request.
  asio::read(s, asio::buffer(reply));
  // A request whose host names "localhost": the sniffer takes it, the direct outbound dials it.
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  asio::write(s, asio::buffer(request));
  std::string back(request.size(), '\0');
  asio::read(s, asio::buffer(back));
  EXPECT_EQ(back, request);
  s.close();
  // The log is written by its own thread: give it a moment.
  const auto target = "tcp:localhost:" + std::to_string(echo);
  std::string errors;
  for (int i = 0; i < 50 && errors.find("opening connection to " + target) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    errors = ReadFile(error_log);
  }
  EXPECT_NE(errors.find("sniffed domain: localhost"), std::string::npos) << errors;
  EXPECT_NE(errors.find("opening connection to " + target), std::string::npos) << errors;
}

TEST_F(HttpProxyTest, IdleTunnelEnds) {
  // Sets connIdle to one second in place of the default 300, with which the read below would
  // outlast the limit.
  Start({{"idle", "1"}});
  const auto echo = servers.TcpEcho();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer("CONNECT 127.0.0.1:" + std::to_string(echo) + " HTTP/1.1\r\n\r\n"));
  std::string reply(39, '\0');
  asio::read(s, asio::buffer(reply));
  // Nothing is sent: within about two seconds the engine closes the tunnel.
  char c;
  boost::system::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  // Blocks until the engine closes the connection, as the echo server has nothing to return.
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // Five seconds leave a slow machine room beyond the expected two, and still tell the short idle
  // limit from the default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zerran::testing
