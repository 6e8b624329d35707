// Two engines joined by VMess over TLS, WebSocket, WebSocket with TLS and the HTTP disguise of
// TCP on loopback, with a certificate authority made for the test: requests and CONNECT tunnels
// through curl, the certificate checks that must refuse a server, certificates issued on demand,
// a standard WebSocket client that is not ours, and bad input that must end only its own
// connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/engine.h"
#include "support/test_ca.h"
#include "support/tls_origin.h"
#include "support/vmess_chain.h"

namespace zerran::testing {
namespace {

using namespace std::chrono_literals;

std::string Proxy(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// A temporary folder for the engines' logs, removed with the object.
class LogDir {
 public:
  LogDir() {
    char dir[] = "/tmp/zerran-logs-XXXXXX";
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
  }
  ~LogDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The "log" object of an engine that writes its errors (and info lines) to `name`.
  std::string Log(const std::string& name) const {
    return R"({"loglevel": "info", "error": )" + Quoted(Path(name)) + "}";
  }

 private:
  std::string dir_;
};

// Whether the log at `path` comes to contain `text`: a failure is logged by the task that met it,
// which may finish after the client has its answer, so the log is read again for a while.
bool LogShows(const std::string& path, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Stream settings: "tcp" or "ws" under "tls" or "none", with "tcpSettings" when given.
std::string Stream(const std::string& network, const std::string& tls, const std::string& ws = R"({"path": "/tunnel"})",
                   const std::string& tcp = "") {
  std::string s = R"({"network": )" + Quoted(network);
  if (network == "ws") s += R"(, "wsSettings": )" + ws;
  if (!tcp.empty()) s += R"(, "tcpSettings": )" + tcp;
  if (!tls.empty()) s += R"(, "security": "tls", "tlsSettings": )" + tls;
  return s + "}";
}

std::string ServerTls(const TestCa::Leaf& leaf) {
  return R"({"certificates": [{"certificateFile": )" + Quoted(leaf.cert) + R"(, "keyFile": )" + Quoted(leaf.key) + "}]}";
}

std::string ClientTls(const TestCa& ca, const std::string& server_name, const std::string& extra = "") {
  return R"({"serverName": )" + Quoted(server_name) + R"(, "disableSystemRoot": true, "certificates": [)" +
         R"({"usage": "verify", "certificateFile": )" + Quoted(ca.cert()) + "}]" + extra + "}";
}

// A plain socket with bounded waits, for bytes no client of ours would send.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Everything until the peer ends the connection; `ended` tells whether it did (within the
  // receive limit of `seconds`).
  std::string ReadToEnd(bool& ended, int seconds = 10) {
    timeval tv{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ended = false;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        ended = true;
        return out;
      }
      if (n < 0) return out;  // the wait ran out
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A WebSocket client written only with the Python standard library: performs the opening handshake
// for `path` and prints the status line, then "accept ok" when the accept key is the one RFC 6455
// asks for.
constexpr const char* kPythonClient = R"PY(
import base64, hashlib, os, socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
key = base64.b64encode(os.urandom(16)).decode()
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
head = b""
while b"\r\n\r\n" not in head:
    chunk = s.recv(4096)
    if not chunk:
        break
    head += chunk
lines = head.decode(errors="replace").split("\r\n")
print(lines[0])
want = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
for line in lines[1:]:
    name, _, value = line.partition(":")
    if name.strip().lower() == "sec-websocket-accept" and value.strip() == want:
        print("accept ok")
s.close()
)PY";

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Curl(std::uint16_t http_port, const std::string& url, const std::string& cacert = "") {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "15", "-x", Proxy(http_port)};
  if (!cacert.empty()) {
    argv.push_back("--cacert");
    argv.push_back(cacert);
  }
  argv.push_back(url);
  auto r = RunCommand(argv);
  return {r.status, r.out};
}

struct TransportCase {
  const char* name;
  std::string network;
  bool tls;
  std::string ws = R"({"path": "/tunnel"})";
  bool chained = false;
  std::string tcp = "";
};

// The HTTP disguise with its default heads on both sides.
constexpr const char* kHttpHeader = R"({"header": {"type": "http", "request": {"path": ["/video"]}, "response": {}}})";

TEST(SecureTransportTest, VMessCarriesRequestsAndTunnelsOverEveryTransport) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  Servers servers;
  TlsOrigin origin_tls;
  ASSERT_TRUE(origin_tls.ok()) << origin_tls.error();
  const auto origin = std::to_string(servers.HttpOrigin());

  const std::vector<TransportCase> cases = {
      {"tls", "tcp", true},
      {"ws", "ws", false},
      {"ws+tls", "ws", true},
      // The first write rides in the upgrade request, in the path or in a header.
      {"ws early data in the path", "ws", false, R"({"path": "/tunnel", "maxEarlyData": 2048})"},
      {"ws+tls early data in a header", "ws", true,
       R"({"path": "/tunnel", "maxEarlyData": 2048, "earlyDataHeaderName": "sec-websocket-protocol"})"},
      // Chained at the proxy layer no transport dials, but the TLS layer still wraps the stream.
      {"tls over a chained outbound", "tcp", true, R"({"path": "/tunnel"})", true},
      {"tcp in the HTTP disguise", "tcp", false, "", false, kHttpHeader},
      {"tls around the HTTP disguise", "tcp", true, "", false, kHttpHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server_port = FreeTcpPort();
    Engine server(VMessServerConfig(
        {.port = server_port, .stream = Stream(c.network, c.tls ? ServerTls(*leaf) : "", c.ws, c.tcp)}));
    ASSERT_TRUE(server.ok()) << server.error();
    const auto http_port = FreeTcpPort();
    Engine client(VMessClientConfig({.http_port = http_port,
                                     .server_port = server_port,
                                     .stream = Stream(c.network, c.tls ? ClientTls(ca, "vmess.test") : "", c.ws, c.tcp),
                                     .chained_through = c.chained ? "hop" : ""}));
    ASSERT_TRUE(client.ok()) << client.error();

    auto plain = Curl(http_port, "http://127.0.0.1:" + origin + "/plain");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "hello from /plain");
    auto https = Curl(http_port, "https://127.0.0.1:" + std::to_string(origin_tls.port()) + "/over-tls",
                      origin_tls.certificate());
    EXPECT_EQ(https.status, 0);
    EXPECT_EQ(https.out, "hello from /over-tls");
  }
}

TEST(SecureTransportTest, CertificateChecksRefuseTheServerWithTheirCause) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto good = ca.Issue("vmess.test");
  auto expired = ca.Issue("vmess.test", /*expired=*/true);
  ASSERT_TRUE(good && expired);
  Servers servers;
  const auto origin = std::to_string(servers.HttpOrigin());
  LogDir logs;

  struct Refusal {
    const char* name;
    const TestCa::Leaf* leaf;
    std::string client_tls;
    std::string cause;
  };
  // 32 zero bytes: no chain hashes to that.
  const std::string wrong_pin = R"(, "pinnedPeerCertificateChainSha256": ["AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="])";
  const std::vector<Refusal> refusals = {
      {"name that does not match", &*good, ClientTls(ca, "other.test"), "certificate verify failed: hostname mismatch"},
      {"expired certificate", &*expired, ClientTls(ca, "vmess.test"), "certificate verify failed: certificate has expired"},
      {"wrong pinned hash", &*good, ClientTls(ca, "vmess.test", wrong_pin), "peer cert is unrecognized: "},
  };
  int n = 0;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto server_port = FreeTcpPort();
    Engine server(VMessServerConfig({.port = server_port, .stream = Stream("tcp", ServerTls(*r.leaf))}));
    ASSERT_TRUE(server.ok()) << server.error();
    const auto http_port = FreeTcpPort();
    const std::string log = "client" + std::to_string(++n) + ".log";
    Engine client(VMessClientConfig(
        {.http_port = http_port, .server_port = server_port, .stream = Stream("tcp", r.client_tls), .log = logs.Log(log)}));
    ASSERT_TRUE(client.ok()) << client.error();

    auto refused = Curl(http_port, "http://127.0.0.1:" + origin + "/refused");
    EXPECT_NE(refused.out, "hello from /refused");
    EXPECT_TRUE(LogShows(logs.Path(log), r.cause)) << ReadFile(logs.Path(log));
  }
  // The right settings against the same kind of server pass, so the refusals came from the checks.
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port, .stream = Stream("tcp", ServerTls(*good))}));
  const auto http_port = FreeTcpPort();
  Engine client(VMessClientConfig(
      {.http_port = http_port, .server_port = server_port, .stream = Stream("tcp", ClientTls(ca, "vmess.test"))}));
  ASSERT_TRUE(server.ok() && client.ok());
  EXPECT_EQ(Curl(http_port, "http://127.0.0.1:" + origin + "/accepted").out, "hello from /accepted");
}

TEST(SecureTransportTest, AnAuthorityIssuesCertificatesForNamesItWasNotGiven) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  Servers servers;
  const auto origin = std::to_string(servers.HttpOrigin());
  LogDir logs;
  const auto server_port = FreeTcpPort();
  const std::string issuing = R"({"certificates": [{"usage": "issue", "certificateFile": )" + Quoted(ca.cert()) +
                              R"(, "keyFile": )" + Quoted(ca.key()) + "}]}";
  Engine server(VMessServerConfig({.port = server_port, .stream = Stream("ws", issuing), .log = logs.Log("server.log")}));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const std::string name : {"fresh.test", "another.example"}) {
    SCOPED_TRACE(name);
    const auto http_port = FreeTcpPort();
    Engine client(VMessClientConfig({.http_port = http_port,
                                     .server_port = server_port,
                                     .stream = Stream("ws", ClientTls(ca, name)),
                                     .log = logs.Log("server.log")}));
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(Curl(http_port, "http://127.0.0.1:" + origin + "/issued").out, "hello from /issued");
    EXPECT_TRUE(LogShows(logs.Path("server.log"), "new certificate for " + name));
  }
}

TEST(SecureTransportTest, TheWebSocketListenerServesStandardClientsOnItsPathOnly) {
  const auto server_port = FreeTcpPort();
  Engine server(VMessServerConfig({.port = server_port, .stream = Stream("ws", "")}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto port = std::to_string(server_port);
  auto on_path = RunCommand({"python3", "-c", kPythonClient, port, "/tunnel"});
  EXPECT_EQ(on_path.status, 0);
  EXPECT_EQ(on_path.out, "HTTP/1.1 101 Switching Protocols\naccept ok\n");
  for (const std::string other : {"/", "/tunnel/more", "/other"}) {
    auto refused = RunCommand({"python3", "-c", kPythonClient, port, other});
    EXPECT_EQ(refused.out, "HTTP/1.1 404 Not Found\n") << other;
  }
}

// Each bad client ends only its own connection, with its cause in the server's log; the listener
// goes on serving a good client afterwards.
TEST(SecureTransportTest, BadInputEndsItsConnectionWithACause) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  Servers servers;
  const auto origin = std::to_string(servers.HttpOrigin());
  LogDir logs;
  const auto tls_port = FreeTcpPort();
  Engine tls_server(
      VMessServerConfig({.port = tls_port, .stream = Stream("tcp", ServerTls(*leaf)), .log = logs.Log("servers.log")}));
  const auto ws_port = FreeTcpPort();
  Engine ws_server(VMessServerConfig({.port = ws_port, .stream = Stream("ws", ""), .log = logs.Log("servers.log")}));
  ASSERT_TRUE(tls_server.ok() && ws_server.ok());

  const std::string upgrade =
      "GET /tunnel HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // A masked binary frame that announces 2^40 bytes.
  const std::string oversize("\x82\xff\x00\x00\x01\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14);
  struct Bad {
    const char* name;
    std::uint16_t port;
    std::string bytes;
    std::string cause;
    std::string reply;  // what the server answers before it ends the connection
  };
  const std::vector<Bad> bad = {
      {"garbage instead of a TLS hello", tls_port, "GET / HTTP/1.0\r\n\r\n",
       "TLS handshake failed: http request", ""},
      {"a TLS hello cut short", tls_port, std::string("\x16\x03\x01\x02\x00\x01", 6),
       "TLS handshake failed > IO timeout", ""},
      {"an upgrade without its headers", ws_port, "GET /tunnel HTTP/1.1\r\nHost: x\r\n\r\n",
       "failed to convert to WebSocket connection > transport/internet/websocket: The WebSocket handshake Connection field is missing",
       "HTTP/1.1 400 Bad Request"},
      {"a request cut short", ws_port, "GET /tunnel HTTP/1.1\r\nHost: x\r\n",
       "failed to read the HTTP request for WebSocket from tcp:127.0.0.1", ""},
      {"an oversize frame", ws_port, upgrade + oversize, "exceeded the locally configured limit",
       "HTTP/1.1 101 Switching Protocols"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    RawClient raw(b.port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(b.bytes));
    bool ended = false;
    const auto reply = raw.ReadToEnd(ended, 20);
    EXPECT_TRUE(ended) << "the server kept the connection open";
    EXPECT_TRUE(reply.starts_with(b.reply)) << reply;
  }
  // The engines of one process share one log.
  for (const auto& b : bad) {
    EXPECT_TRUE(LogShows(logs.Path("servers.log"), b.cause)) << b.name << "\n" << ReadFile(logs.Path("servers.log"));
  }
  for (const auto& [port, tls] : {std::pair{tls_port, true}, std::pair{ws_port, false}}) {
    const auto http_port = FreeTcpPort();
    Engine client(VMessClientConfig({.http_port = http_port,
                                     .server_port = port,
                                     .stream = Stream(tls ? "tcp" : "ws", tls ? ClientTls(ca, "vmess.test") : ""),
                                     .log = logs.Log("servers.log")}));
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(Curl(http_port, "http://127.0.0.1:" + origin + "/after").out, "hello from /after");
  }
}

}  // namespace
}  // namespace zerran::testing
