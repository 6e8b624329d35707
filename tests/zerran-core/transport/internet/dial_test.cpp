// Which dialer a destination goes to, and what the system dialer makes of it.
#include <netinet/tcp.h>

#include <thread>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "stream_settings.h"
#include "test_sockets.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/internet/system_dialer.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace net = common::net;
namespace pb = core::transport::internet;
using testing::IoThread;
using testing::RawSocket;
using testing::Settings;

// A transport of the tests' own, to see what Dial hands to a registered dialer.
struct FakeCalls {
  // Held by the fake dialer while it appends and by a test while it reads, as the dial is run
  // through an IoThread and not in the test body.
  std::mutex mu;
  std::vector<std::pair<net::Destination, std::string>> calls;
};
// One instance serves the whole process and its list is not cleared between tests, so a test looks
// at the last entry and not at the number of entries.
FakeCalls& Fake() {
  static FakeCalls f;
  return f;
}
// The bool exists so that its initialiser registers the settings creator before the tests run. The
// message type is just a placeholder: the fake dialer reads nothing but the protocol name.
const bool fake_settings_registered =
    RegisterProtocolConfigCreator("test-fake", [] { return std::make_unique<pb::SocketConfig>(); });
// Records the call and then always fails with a message of its own, so a test can tell from the
// error alone that the dial came here and not to a real transport.
const bool fake_registered = RegisterTransportDialer(
    "test-fake", [](common::Context, net::Destination dest, MemoryStreamConfigPtr settings)
                     -> asio::awaitable<Result<ConnectionPtr>> {
      // The lock lasts until the coroutine ends, which is fine while there is no co_await below
      // it; a suspension here would keep the mutex held across it.
      std::lock_guard lock(Fake().mu);
      Fake().calls.emplace_back(dest, settings->protocol_name);
      co_return unexpected(Error("test", "fake dial"));
    });

net::Destination Tcp(const std::string& ip, std::uint16_t port) { return net::TCPDestination(net::ParseAddress(ip), port); }
net::Destination Udp(const std::string& ip, std::uint16_t port) { return net::UDPDestination(net::ParseAddress(ip), port); }

class DialTest : public ::testing::Test {
 protected:
  // Runs Dial to its end and folds two layers into one: an empty result from Run (the dial never
  // finished) becomes an ordinary error, so callers check a single Result.
  Result<ConnectionPtr> DialNow(net::Destination dest, MemoryStreamConfigPtr settings, common::Context ctx = {}) {
    auto r = io_.Run(Dial(std::move(ctx), std::move(dest), std::move(settings)));
    if (!r) return unexpected(Error("test", "dial did not finish"));
    return std::move(*r);
  }
  // Does a single read of at most 4096 bytes. Failures come back as text too: "error: ..." when
  // the read failed, "timeout" when it did not finish, so one string comparison covers all three
  // outcomes.
  std::string ReadText(const ConnectionPtr& conn) {
    // The lambda captures nothing and takes the connection by value, because a coroutine keeps its
    // parameters in its frame but not the lambda's captures.
    auto coro = [](ConnectionPtr c) -> asio::awaitable<std::string> {
      std::array<std::uint8_t, 4096> buf{};
      auto n = co_await c->Read(buf);
      co_return n ? std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)) : "error: " + n.error().Text();
    };
    return io_.Run(coro(conn)).value_or("timeout");
  }
  // True only when a single write took the whole text; a short write counts as failure. The text
  // is moved into the coroutine's frame, since the span given to Write points into it until the
  // write ends.
  bool WriteText(const ConnectionPtr& conn, std::string text) {
    auto coro = [](ConnectionPtr c, std::string t) -> asio::awaitable<bool> {
      auto n = co_await c->Write({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
      co_return n && *n == t.size();
    };
    return io_.Run(coro(conn, std::move(text))).value_or(false);
  }

  // A fixture member outlives the locals of the test body, so connections held there are released
  // before the thread that serves them.
  IoThread io_;
};

TEST_F(DialTest, TcpGoesThroughTheNamedTransport) {
  // Nothing needs to listen on this port, as the fake dialer opens no socket.
  auto dest = Tcp("127.0.0.1", 9);
  auto r = DialNow(dest, Settings(R"(protocol_name: "test-fake")"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "fake dial");
  std::lock_guard lock(Fake().mu);
  ASSERT_FALSE(Fake().calls.empty());
  EXPECT_EQ(Fake().calls.back().first, dest);
  EXPECT_EQ(Fake().calls.back().second, "test-fake");
}

TEST_F(DialTest, TransportWithoutDialer) {
  // "mkcp" has settings but no dialer in this build; the legacy enumeration names it.
  auto r = DialNow(Tcp("127.0.0.1", 9), Settings("protocol: MKCP"));
  ASSERT_FALSE(r);
  // The settings give only the enumeration value MKCP, yet the error has the lower-case name: the
  // value is turned into a transport name before the dialer is looked up.
  EXPECT_EQ(r.error().Message(), "mkcp dialer not registered");
  EXPECT_EQ(r.error().GetSeverity(), common::log::Severity::Error);
}

TEST_F(DialTest, UnknownNetwork) {
  // Dial itself turns Unix destinations away; the SystemDialer test below reaches one through
  // DialSystem instead.
  auto r = DialNow(net::UnixDestination(net::DomainAddress("/tmp/x")), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unknown network UNIX");
}

TEST_F(DialTest, TcpWithAndWithoutSettingsReachesTheServer) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  // No settings, a name that wins over the enumeration, and the plain default.
  for (auto settings : {MemoryStreamConfigPtr(), Settings(R"(protocol: MKCP protocol_name: "tcp")"), Settings("")}) {
    auto conn = DialNow(Tcp("127.0.0.1", server.Port()), settings);
    ASSERT_TRUE(conn) << conn.error().Text();
    // Accepting after the dial has returned works because the kernel completes the handshake for a
    // listening socket on its own and queues the connection until it is accepted.
    auto peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_TRUE(WriteText(*conn, "ping"));
    EXPECT_EQ(peer.RecvExactly(4), "ping");
    EXPECT_TRUE(peer.Send("pong"));
    EXPECT_EQ(ReadText(*conn), "pong");
    EXPECT_EQ((*conn)->RemoteAddr(), Tcp("127.0.0.1", server.Port()));
    EXPECT_EQ((*conn)->LocalAddr().network, net::Network::TCP);
    (void)(*conn)->Close();
    // An empty string here means that the server received no more bytes after the close.
    EXPECT_EQ(peer.Recv(), "");
  }
}

TEST_F(DialTest, ReadsAfterTheEndOfTheStreamEndAtOnce) {
  // A drainer reads on after the stream ended; each later read must end as the first did.
  struct Case {
    const char* name;
    // Whether the server ends the connection with a reset instead of an orderly close.
    bool reset;
  };
  for (const Case& c : {Case{"close", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
    auto conn = DialNow(Tcp("127.0.0.1", server.Port()), nullptr);
    ASSERT_TRUE(conn) << conn.error().Text();
    {
      // Scoped so that the server's end is gone before the first read below; "last" is then
      // already on its way, followed by the close or the reset.
      auto peer = server.Accept();
      ASSERT_TRUE(peer.Valid());
      EXPECT_TRUE(peer.Send("last"));
      if (c.reset) {
        // Lingering switched on with a time of zero makes the close send a reset instead of the
        // normal end of the stream.
        const linger abort{1, 0};
        ASSERT_EQ(::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      }
    }
    EXPECT_EQ(ReadText(*conn), "last");
    const std::string first = ReadText(*conn);
    // The prefix also rules out a read that hangs, since that would give "timeout".
    EXPECT_TRUE(first.starts_with("error: ")) << first;
    // The kernel clears a socket's pending error once it has reported it, so after a reset a later
    // read of the bare socket need not fail in the same way. Equal text shows that the connection
    // keeps to its first answer.
    EXPECT_EQ(ReadText(*conn), first);
  }
}

TEST_F(DialTest, TcpOverIPv6) {
  if (!testing::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  auto server = RawSocket::Bound("::1", SOCK_STREAM);
  auto conn = DialNow(Tcp("::1", server.Port()), nullptr);
  ASSERT_TRUE(conn) << conn.error().Text();
  auto peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  EXPECT_TRUE(WriteText(*conn, "v6"));
  EXPECT_EQ(peer.RecvExactly(2), "v6");
}

TEST_F(DialTest, DomainDestinationIsResolved) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  auto conn = DialNow(net::TCPDestination(net::DomainAddress("localhost"), server.Port()), nullptr);
  // "localhost" may resolve to ::1 first; the dialer goes on to the address that answers.
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_TRUE(server.Accept().Valid());
}

TEST_F(DialTest, RefusedConnectionNamesTheAddress) {
  // A port with no listener, so that the kernel refuses the connect at once.
  const auto port = testing::FreeTCPPort();
  auto r = DialNow(Tcp("127.0.0.1", port), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "dial tcp 127.0.0.1:" + std::to_string(port));
  // The outer error names the network and address, while the system error stays at the root of the
  // chain, where Cause finds it.
  EXPECT_EQ(common::errors::Cause(r.error()).Code(), std::error_code(ECONNREFUSED, std::system_category()));
}

TEST_F(DialTest, SessionGatewayIsTheSourceAddress) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  auto outbound = std::make_shared<common::session::Outbound>();
  outbound->gateway = net::ParseAddress("127.0.0.2");
  auto ctx = common::session::ContextWithOutbound({}, outbound);
  auto conn = DialNow(Tcp("127.0.0.1", server.Port()), nullptr, ctx);
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_EQ((*conn)->LocalAddr().address, net::ParseAddress("127.0.0.2"));
}

TEST_F(DialTest, UdpAlwaysGoesThroughTheUdpDialer) {
  for (const std::string ip : {"127.0.0.1", "::1"}) {
    if (ip == "::1" && !testing::HasIPv6Loopback()) continue;
    auto server = RawSocket::Bound(ip, SOCK_DGRAM);
    // Settings naming another transport do not matter for datagrams.
    auto conn = DialNow(Udp(ip, server.Port()), Settings(R"(protocol_name: "test-fake")"));
    ASSERT_TRUE(conn) << conn.error().Text();
    // The connection must also offer the packet interfaces, which callers find by casting, besides
    // plain Read and Write.
    EXPECT_NE(dynamic_cast<common::buf::PacketSource*>(conn->get()), nullptr);
    EXPECT_NE(dynamic_cast<common::buf::PacketSink*>(conn->get()), nullptr);
    EXPECT_EQ((*conn)->RemoteAddr(), Udp(ip, server.Port()));

    EXPECT_TRUE(WriteText(*conn, "one"));
    EXPECT_TRUE(WriteText(*conn, "two"));
    // Filled in by Recv with the sender's address, the only way the server learns where to send
    // its replies.
    sockaddr_storage from{};
    EXPECT_EQ(server.Recv(2s, &from), "one");
    EXPECT_EQ(server.Recv(2s, &from), "two");
    // Replies come back one datagram per read.
    EXPECT_TRUE(server.SendTo("a", from));
    // Both replies are sent before the first read. A byte stream could then give "abc" in one
    // read; here each read must stop at its datagram's edge, "a" and then "bc".
    EXPECT_TRUE(server.SendTo("bc", from));
    EXPECT_EQ(ReadText(*conn), "a");
    EXPECT_EQ(ReadText(*conn), "bc");
  }
}

TEST_F(DialTest, UdpWithBindAddressIsConnected) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_DGRAM);
  // A second local socket with a port of its own, so its datagrams come from an address the
  // connection was not dialed to.
  auto stranger = RawSocket::Bound("127.0.0.1", SOCK_DGRAM);
  auto conn = DialNow(Udp("127.0.0.1", server.Port()),
                      Settings(R"(socket_settings { bind_address: "\177\000\000\001" bind_port: 1 })"));
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_TRUE(WriteText(*conn, "hi"));
  sockaddr_storage from{};
  EXPECT_EQ(server.Recv(2s, &from), "hi");
  // A connected datagram socket hears only its peer.
  EXPECT_TRUE(stranger.SendTo("noise", from));
  // Sent after the noise on purpose: if the stranger's datagram were let in, it would be first in
  // the queue and the read below would return it.
  EXPECT_TRUE(server.SendTo("reply", from));
  EXPECT_EQ(ReadText(*conn), "reply");
}

// A listener whose accept queue is full drops further handshakes, so the next connect hangs
// until the queue has room.
class DialToAFullListener : public ::testing::Test {
 protected:
  // Connects until one attempt does not finish within 100ms, which is the sign that the queue is
  // full; that early return is the successful way out. Eight successes in a row fail the setup,
  // and the test body is then not run.
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      auto s = RawSocket::Connect("127.0.0.1", server.Port(), 100ms);
      if (!s.Valid()) return;
      fillers.push_back(std::move(s));
    }
    FAIL() << "the accept queue never filled";
  }

  RawSocket server = RawSocket::Bound("127.0.0.1", SOCK_STREAM, 0, 0);
  // Connections that sit unaccepted and keep the queue full. Their number is also how many accepts
  // it takes to empty it.
  std::vector<RawSocket> fillers;
  IoThread io;
};

TEST_F(DialToAFullListener, ConnectThatHangsIsAbandonedAtTheTimeout) {
  // Far shorter than the time the kernel itself goes on retrying a connect, so it is the dialer's
  // own limit that ends this one.
  DefaultSystemDialer dialer(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  auto r = io.Run(dialer.Dial({}, {}, Tcp("127.0.0.1", server.Port()), nullptr));
  const auto took = std::chrono::steady_clock::now() - start;
  // The outer value says that the coroutine finished, the inner one whether the dial succeeded.
  // Here it must finish and fail.
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  EXPECT_EQ(common::errors::Cause(r->error()).Code(), std::error_code(ETIMEDOUT, std::system_category()));
  // The lower bound shows that the dial really waited, with 50ms of slack under the 200ms limit;
  // the upper bound leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(2));
}

// The connect that does not finish at once (its handshake is dropped until the queue has room,
// and the kernel sends it again about a second later) is waited for and succeeds.
TEST_F(DialToAFullListener, ConnectThatFinishesLaterSucceeds) {
  // Long enough for the kernel's second try: the queue is emptied after 0.2s and the handshake is
  // sent again at about 1s, well inside 8s.
  DefaultSystemDialer dialer(std::chrono::seconds(8));
  std::thread drain([&] {
    std::this_thread::sleep_for(200ms);
    // Takes exactly one connection for each filler, so that the dialed one is left for the Accept
    // at the end of the test.
    for (std::size_t i = 0; i < fillers.size(); ++i) (void)server.Accept();
  });
  auto r = io.Run(dialer.Dial({}, {}, Tcp("127.0.0.1", server.Port()), nullptr));
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  drain.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(*r) << r->error().Text();
  EXPECT_TRUE(server.Accept().Valid());
}

TEST(SystemDialer, UnixSocket) {
  const std::string path = ::testing::TempDir() + "dial_test.sock";
  ::unlink(path.c_str());
  RawSocket server(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  // Binding creates the socket file and fails if the path already exists, which is why a leftover
  // from an earlier run is unlinked first.
  ASSERT_EQ(::bind(server.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server.fd(), 4), 0);
  IoThread io;
  auto r = io.Run(DialSystem({}, net::UnixDestination(net::DomainAddress(path)), nullptr));
  ASSERT_TRUE(r && *r) << (r && !*r ? r->error().Text() : "");
  EXPECT_TRUE(server.Accept().Valid());
  ::unlink(path.c_str());
}

int Option(int fd, int level, int name) {
  // Starts at a value that neither check below expects, so a failed getsockopt cannot pass for an
  // option that is 0 or 1.
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

TEST_F(DialTest, SocketOptionsReachTheDialedSocket) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  auto conn = DialNow(Tcp("127.0.0.1", server.Port()),
                      Settings("socket_settings { tfo: Disable tcp_keep_alive_idle: 15 }"));
  ASSERT_TRUE(conn) << conn.error().Text();
  const int fd = NativeHandle(**conn);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT), 0);
  // The settings give only an idle time, which has no effect unless keep-alive itself is on, so
  // the flag must have been set along with it.
  EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
}

}  // namespace
}  // namespace zerran::transport::internet
