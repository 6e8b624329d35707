// The SOCKS inbound in a whole engine on loopback: curl through every version, names reaching the
// dispatcher as names, TLS through the tunnel, passwords, bad clients each ending alone while the
// listener serves on, and the bytes a client sends right behind its request.
#include <gtest/gtest.h>

#include "bytes.h"
#include "engine_fixture.h"
#include "support/tls_origin.h"

namespace zerran::proxy::socks::test {
namespace {

using zerran::testing::RunCommand;

// Whether one line of the log holds every part.
bool LineWith(const std::string& log, std::initializer_list<std::string> parts) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}

class SocksServerTest : public SocksEngineTest {};

TEST_F(SocksServerTest, CurlThroughEveryVersion) {
  Start(R"({"auth": "noauth"})");
  const auto origin = std::to_string(servers.HttpOrigin());
  struct Case {
    std::string flag;
    std::string host;
  };
  for (const Case& c : {Case{"--socks5", "127.0.0.1"}, Case{"--socks5-hostname", "localhost"},
                        Case{"--socks4", "127.0.0.1"}, Case{"--socks4a", "localhost"}}) {
    const std::string path = "/" + c.flag.substr(2);
    auto r = RunCommand({"curl", "-s", "--max-time", "10", c.flag, Proxy(), "http://" + c.host + ":" + origin + path});
    EXPECT_EQ(r.status, 0) << c.flag;
    EXPECT_EQ(r.out, "hello from " + path) << c.flag;
  }
  // The names reached the dispatcher as names, and each request left through the direct outbound.
  const auto access = WaitForLog(access_log, "accepted tcp:localhost:" + origin + " [direct]");
  EXPECT_TRUE(LineWith(access, {"accepted tcp:localhost:" + origin + " [direct]"})) << access;
  EXPECT_TRUE(LineWith(access, {"tcp:127.0.0.1:", "accepted tcp:127.0.0.1:" + origin + " [direct]"})) << access;
}

TEST_F(SocksServerTest, TlsThroughTheTunnel) {
  Start(R"({})");
  zerran::testing::TlsOrigin tls;
  ASSERT_TRUE(tls.ok()) << tls.error();
  for (const std::string flag : {"--socks5", "--socks4a"}) {
    auto r = RunCommand({"curl", "-s", "--max-time", "10", "--cacert", tls.certificate(), flag, Proxy(),
                         "https://127.0.0.1:" + std::to_string(tls.port()) + "/over-tls"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "hello from /over-tls") << flag;
  }
}

TEST_F(SocksServerTest, Passwords) {
  Start(R"({"auth": "password", "accounts": [{"user": "me", "pass": "secret"}]})");
  const auto url = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/in";
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // why the server refused; empty when it serves
  };
  const std::vector<Case> cases = {
      {{"--socks5", Proxy(), "-U", "me:wrong"}, "invalid username or password"},
      {{"--socks5", Proxy(), "-U", "you:secret"}, "invalid username or password"},
      {{"--socks5", Proxy()}, "no matching auth method"},
      {{"--socks4", Proxy()}, "socks 4 is not allowed when auth is required."},
      {{"--socks5-hostname", Proxy(), "-U", "me:secret"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "10"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(url);
    auto r = RunCommand(argv);
    if (c.reason.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "hello from /in");
      continue;
    }
    EXPECT_NE(r.status, 0) << c.reason;
    EXPECT_EQ(r.out, "") << c.reason;
    // Each refusal is in the access log as a rejection with its reason.
    const auto access = WaitForLog(access_log, c.reason);
    EXPECT_TRUE(LineWith(access, {" rejected ", "proxy/socks: " + c.reason})) << access;
  }
}

TEST_F(SocksServerTest, EachBadClientEndsAloneAndTheListenerServesOn) {
  Start(R"({"auth": "noauth", "udp": false})");
  const auto origin = std::to_string(servers.HttpOrigin());
  const auto refused = zerran::testing::FreeTcpPort();
  const std::string granted = Hex("05 00");
  const std::string not_supported = Hex("05 07 00 01 00 00 00 00 00 00");
  struct Case {
    std::string name;
    std::string bytes;
    bool half_close;
    std::string reply;
    std::string logged;  // part of the "connection ends" cause in the log
  };
  const std::vector<Case> cases = {
      {"wrong version", Hex("06 01 00"), false, "", "proxy/socks: unknown Socks version: 6"},
      {"greeting cut short", Hex("05"), true, "", "proxy/socks: insufficient header > unexpected EOF"},
      {"methods cut short", Hex("05 03 00"), true, "", "proxy/socks: failed to read auth methods > unexpected EOF"},
      {"no acceptable method", Hex("05 01 02"), false, Hex("05 ff"), "proxy/socks: no matching auth method"},
      {"unknown command", Hex("05 01 00 05 09 00"), false, granted + not_supported, "proxy/socks: unknown command 9"},
      {"BIND", Hex("05 01 00 05 02 00"), false, granted + not_supported, "proxy/socks: TCP bind is not supported."},
      {"UDP while it is off", Hex("05 01 00 05 03 00"), false, granted + not_supported,
       "proxy/socks: UDP is not enabled."},
      {"domain with a space", Hex("05 01 00 05 01 00 03 03") + "a b" + Hex("00 50"), false, granted,
       "common/protocol: invalid domain name: a b"},
      {"socks4a domain longer than a buffer", Hex("04 01 00 50 00 00 00 01 00") + std::string(3000, 'a') + Hex("00"),
       false, "", "proxy/socks: failed to read domain for socks 4a > proxy/socks: buffer overrun"},
      {"silent from the start", "", false, "", "proxy/socks: insufficient header > IO timeout"},
      {"silent after the greeting", Hex("05 01 00"), false, granted, "proxy/socks: failed to read request > IO timeout"},
      {"refused target", Hex("05 01 00 05 01 00 01 7f 00 00 01") + PortBytes(refused), true,
       granted + Hex("05 00 00 01 7f 00 00 01") + PortBytes(port), "failed to open connection to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(port, c.bytes, c.half_close), c.reply);
    // The next ordinary client is served.
    auto ok = RunCommand({"curl", "-s", "--max-time", "10", "--socks5", Proxy(), "http://127.0.0.1:" + origin + "/next"});
    EXPECT_EQ(ok.out, "hello from /next");
  }
  const auto log = WaitForLog(error_log, "failed to open connection to");
  for (const auto& c : cases) {
    EXPECT_TRUE(log.find(c.logged) != std::string::npos) << c.name << "\n" << log;
  }
  // The handshake failures went to the worker as the end of their connection.
  EXPECT_TRUE(LineWith(log, {"connection ends > proxy/socks: failed to read request > proxy/socks: unknown Socks version: 6"}))
      << log;
}

TEST_F(SocksServerTest, BytesBehindTheRequestGoFirst) {
  Start(R"({})");
  const auto echo = servers.TcpEcho();
  asio::io_context io;
  tcp::socket s(io);
  Connect(io, s, port);
  // Greeting, request and data in one write, as a client that does not wait for replies sends them.
  Write(io, s, Hex("05 01 00 05 01 00 01 7f 00 00 01") + PortBytes(echo) + "early");
  EXPECT_EQ(ReadExactly(io, s, 2 + 10 + 5), Hex("05 00 05 00 00 01 7f 00 00 01") + PortBytes(port) + "early");
  Write(io, s, "later");
  EXPECT_EQ(ReadExactly(io, s, 5), "later");

  // SOCKS 4 the same way.
  tcp::socket s4(io);
  Connect(io, s4, port);
  Write(io, s4, Hex("04 01") + PortBytes(echo) + Hex("7f 00 00 01") + "id" + Hex("00") + "early4");
  EXPECT_EQ(ReadExactly(io, s4, 8 + 6), Hex("00 5a 00 00 00 00 00 00") + "early4");
}

}  // namespace
}  // namespace zerran::proxy::socks::test
