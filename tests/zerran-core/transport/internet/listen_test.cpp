// Listening through the transport entry points: the tcp listener, its accept loop, UNIX sockets and
// the PROXY protocol wrapper, with real clients on loopback.
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <fstream>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/coro.h"
#include "stream_settings.h"
#include "test_sockets.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/headers/noop/config.pb.h"
#include "zerran-core/transport/internet/listen.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"
#include "zerran-core/transport/internet/tcp/hub.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace net = common::net;
namespace pb = core::transport::internet;
using testing::Accepted;
using testing::RawSocket;
using testing::Settings;

// Stream settings whose TCP entry carries `tcp`.
MemoryStreamConfigPtr TcpSettings(const pb::tcp::Config& tcp) {
  // The stream's own protocol name is left unset here; the entry alone names tcp.
  pb::StreamConfig s;
  auto* entry = s.add_transport_settings();
  entry->set_protocol_name("tcp");
  *entry->mutable_settings() = common::serial::ToTypedMessage(tcp);
  return Settings(s);
}

// Does a single Read and returns what it gave, up to 4096 bytes. Failures come back as text too,
// "error: ..." or "timeout", so a test can compare the result with one string in either case.
std::string ReadSome(const ConnectionPtr& conn) {
  // The connection is a parameter and not a capture, so the coroutine's frame holds its own
  // reference for as long as the read is pending.
  auto coro = [](ConnectionPtr c) -> asio::awaitable<std::string> {
    std::array<std::uint8_t, 4096> buf{};
    auto n = co_await c->Read(buf);
    co_return n ? std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)) : "error: " + n.error().Text();
  };
  // The read runs on the connection's own executor while the test thread waits for the result.
  return testing::RunOn(conn->GetExecutor(), coro(conn)).value_or("timeout");
}

// True when the whole text was taken. An error, a short write and a timeout all give false.
bool Write(const ConnectionPtr& conn, std::string text) {
  // The text is passed by value so that its bytes stay in the coroutine's frame while the write is
  // suspended; the span given to Write does not own them.
  auto coro = [](ConnectionPtr c, std::string t) -> asio::awaitable<bool> {
    auto n = co_await c->Write({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    co_return n && *n == t.size();
  };
  return testing::RunOn(conn->GetExecutor(), coro(conn, std::move(text))).value_or(false);
}

TEST(ListenTCP, LocalhostListensOn127001) {
  // Set up before the listener starts, since the line looked for below is logged during ListenTCP.
  testing::CaptureLog log;
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  // Null settings stand for the defaults, which is plain tcp.
  auto listener = ListenTCP({}, net::DomainAddress("localhost"), port, nullptr, accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  // The listener reports the address it is bound to, not the name it was given.
  EXPECT_EQ((*listener)->Addr(), net::TCPDestination(net::LocalHostIP, port));
  EXPECT_TRUE(log.Contains("listening TCP on 127.0.0.1:" + std::to_string(port)));

  auto client = RawSocket::Connect("127.0.0.1", port);
  ASSERT_TRUE(client.Valid());
  auto conn = accepted.Next();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->LocalAddr(), net::TCPDestination(net::LocalHostIP, port));
  EXPECT_EQ(conn->RemoteAddr().address, net::LocalHostIP);
  // The peer's address came with the accept; no-delay came from the listener.
  const int fd = NativeHandle(*conn);
  ASSERT_GE(fd, 0);
  // The kernel is asked for the peer as well, so the address the connection reports is compared
  // with an independent source.
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len), 0);
  // sin_port is in network byte order and has to be turned round before the comparison.
  EXPECT_EQ(conn->RemoteAddr().port, net::Port(ntohs(peer.sin_port)));
  // Starts at 0, so the 1 expected below can come from the socket alone.
  int no_delay = 0;
  socklen_t no_delay_len = sizeof no_delay;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &no_delay_len), 0);
  EXPECT_EQ(no_delay, 1);
  EXPECT_TRUE(client.Send("hello"));
  EXPECT_EQ(ReadSome(conn), "hello");
  EXPECT_TRUE(Write(conn, "back"));
  EXPECT_EQ(client.RecvExactly(4), "back");
  EXPECT_TRUE((*listener)->Close());
}

TEST(ListenTCP, OtherDomainsAreRefused) {
  Accepted accepted;
  // The fixed port does not matter, because the call has to fail on the name.
  auto r = ListenTCP({}, net::DomainAddress("example.com"), 2081, nullptr, accepted.Handler());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "domain address is not allowed for listening: example.com");
}

TEST(ListenTCP, FailuresNameTheAddress) {
  // Holds its port for the whole test, which makes the listen below fail.
  auto busy = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  Accepted accepted;
  auto r = ListenTCP({}, net::LocalHostIP, busy.Port(), nullptr, accepted.Handler());
  ASSERT_FALSE(r);
  const auto where = "127.0.0.1:" + std::to_string(busy.Port());
  // The error has two layers: the outer one comes from the entry point and names the address, the
  // inner one adds which kind of listener failed.
  EXPECT_EQ(r.error().Message(), "failed to listen on address: " + where);
  ASSERT_NE(r.error().Inner(), nullptr);
  EXPECT_EQ(r.error().Inner()->Message(), "failed to listen TCP on " + where);

  // Selects a transport for which no listener is registered. The port plays no part, as the call
  // ends at the lookup, and the message has the transport's name in lower case.
  r = ListenTCP({}, net::LocalHostIP, 2081, Settings("protocol: MKCP"), accepted.Handler());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "mkcp listener not registered.");
}

TEST(ListenTCP, IPv6) {
  // Hosts and containers without IPv6 skip the test rather than fail it.
  if (!testing::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  Accepted accepted;
  const auto port = testing::FreeTCPPort("::1");
  auto listener = ListenTCP({}, net::LocalHostIPv6, port, nullptr, accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  auto client = RawSocket::Connect("::1", port);
  ASSERT_TRUE(client.Valid());
  auto conn = accepted.Next();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->RemoteAddr().address, net::LocalHostIPv6);
  (void)(*listener)->Close();
}

TEST(ListenTCP, CloseEndsTheLoopQuietlyAndFreesThePort) {
  testing::CaptureLog log;
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, nullptr, accepted.Handler());
  ASSERT_TRUE(listener);
  ASSERT_TRUE((*listener)->Close());
  // Close has taken effect by the time it returns: the very next connect finds nobody listening.
  EXPECT_FALSE(RawSocket::Connect("127.0.0.1", port).Valid());
  // The same port at once, as a restarted engine does.
  auto again = ListenTCP({}, net::LocalHostIP, port, nullptr, accepted.Handler());
  // Success here means the first listener's socket no longer holds the port.
  ASSERT_TRUE(again) << again.error().Text();
  (void)(*again)->Close();
  // The accept loop ends on its own thread of control, so a wrongly logged error could come a
  // little after Close. The pause gives it time to show up before the log is searched.
  std::this_thread::sleep_for(50ms);
  // The text has to match the logged wording to the letter; with a different spelling this check
  // would pass whatever was logged.
  EXPECT_FALSE(log.Contains("failed to accepted raw connections"));
}

TEST(ListenTCP, LoopOutlivesAClientThatSendsGarbage) {
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, nullptr, accepted.Handler());
  ASSERT_TRUE(listener);
  {
    // This client is gone at the end of the block, before the test takes its connection.
    auto rude = RawSocket::Connect("127.0.0.1", port);
    ASSERT_TRUE(rude.Valid());
    // The length is given because the text begins with a zero byte and would otherwise count as
    // empty.
    EXPECT_TRUE(rude.Send(std::string("\x00\xff garbage \r\n\r\n", 16)));
  }
  // The plain tcp listener does not look at the bytes, so this connection is handed over like the
  // others. It must be taken here, or the next call would return it in place of the polite
  // client's.
  auto first = accepted.Next();
  ASSERT_NE(first, nullptr);
  auto polite = RawSocket::Connect("127.0.0.1", port);
  ASSERT_TRUE(polite.Valid());
  auto second = accepted.Next();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(polite.Send("ok"));
  EXPECT_EQ(ReadSome(second), "ok");
  (void)(*listener)->Close();
}

TEST(ListenTCP, EachConnectionIsServedWhileOthersWait) {
  // A handler that never returns must not hold up the next connection.
  auto served = std::make_shared<std::atomic<int>>(0);
  // The counter is atomic because the handlers run away from the test thread, and shared because
  // the handler holds its own reference to it.
  ConnHandler handler = [served](common::Context, ConnectionPtr conn) -> asio::awaitable<void> {
    // Counted before the read suspends, so the count means handlers started, not finished.
    ++*served;
    std::array<std::uint8_t, 16> buf{};
    (void)co_await conn->Read(buf);  // waits until the client goes away
  };
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, nullptr, handler);
  ASSERT_TRUE(listener);
  // Neither client sends a byte, so both handlers stay in their read. If connections were served
  // one after another, the count would stop at 1.
  auto a = RawSocket::Connect("127.0.0.1", port);
  auto b = RawSocket::Connect("127.0.0.1", port);
  // Polls for at most 200 times 10 ms, about two seconds, and leaves as soon as both handlers have
  // started.
  for (int i = 0; i < 200 && served->load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(served->load(), 2);
  (void)(*listener)->Close();
}

TEST(ListenUnix, SocketPathListener) {
  testing::CaptureLog log;
  const std::string path = ::testing::TempDir() + "listen_test.sock";
  // A stale socket file of an earlier run is replaced.
  {
    // Closing a bound UNIX socket leaves its file behind, which is how this block produces the
    // stale one.
    RawSocket stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path and its closing zero have to fit into sun_path, 108 bytes on Linux.
    std::strcpy(a.sun_path, path.c_str());
    ::unlink(path.c_str());
    // bind refuses a path that exists, whatever kind of file it is, hence the unlink before it.
    ASSERT_EQ(::bind(stale.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  Accepted accepted;
  // A socket path travels as a domain address; there is no address type of its own for it here.
  auto listener = ListenUnix({}, net::DomainAddress(path), nullptr, accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  EXPECT_EQ((*listener)->Addr(), net::UnixDestination(net::DomainAddress(path)));
  EXPECT_TRUE(log.Contains("listening Unix Domain Socket on " + path));
  auto client = RawSocket::ConnectUnix(path);
  ASSERT_TRUE(client.Valid());
  auto conn = accepted.Next();
  ASSERT_NE(conn, nullptr);
  // The network is what tells such a connection from a tcp one.
  EXPECT_EQ(conn->LocalAddr().network, net::Network::UNIX);
  EXPECT_TRUE(client.Send("unix"));
  EXPECT_EQ(ReadSome(conn), "unix");
  (void)(*listener)->Close();
  ::unlink(path.c_str());
}

TEST(ListenUnix, OtherFilesAreNotRemoved) {
  const std::string path = ::testing::TempDir() + "listen_test.file";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the listener sees it.
  std::ofstream(path) << "keep me";
  Accepted accepted;
  auto r = ListenUnix({}, net::DomainAddress(path), nullptr, accepted.Handler());
  ASSERT_FALSE(r);
  // As with tcp, the outer error names the address and the inner one the kind of listener.
  EXPECT_EQ(r.error().Message(), "failed to listen on unix address: " + path);
  ASSERT_NE(r.error().Inner(), nullptr);
  EXPECT_EQ(r.error().Inner()->Message(), "failed to listen Unix Domain Socket on " + path);
  struct stat st {};
  // Looks at the file after the failed listen: it has to be there still, and as a regular file,
  // not as a socket put in its place.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ::unlink(path.c_str());
}

TEST(ProxyProtocol, HeaderAddressesStandForTheClient) {
  testing::CaptureLog log;
  pb::tcp::Config tcp;
  // This listener gets the option from the tcp config; the second one below gets it from the
  // socket settings.
  tcp.set_accept_proxy_protocol(true);
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, TcpSettings(tcp), accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  EXPECT_TRUE(log.Contains("accepting PROXY protocol"));

  auto v1 = RawSocket::Connect("127.0.0.1", port);
  // Header and payload go out in one send, so the wrapper must stop at the line's end and keep
  // "hello" for the reader.
  EXPECT_TRUE(v1.Send("PROXY TCP4 192.0.2.1 198.51.100.2 5000 80\r\nhello"));
  auto conn = accepted.Next();
  ASSERT_NE(conn, nullptr);
  // The first address in the header is the source and becomes the remote address; the second, the
  // destination, becomes the local one. Neither is an address of the real loopback socket.
  EXPECT_EQ(conn->RemoteAddr(), net::TCPDestination(net::ParseAddress("192.0.2.1"), 5000));
  EXPECT_EQ(conn->LocalAddr(), net::TCPDestination(net::ParseAddress("198.51.100.2"), 80));
  EXPECT_EQ(ReadSome(conn), "hello");

  // Version 2 from the socket options alone, IPv6 addresses, header and payload sent apart.
  auto v2_settings = Settings("socket_settings { accept_proxy_protocol: true }");
  const auto port2 = testing::FreeTCPPort();
  auto listener2 = ListenTCP({}, net::LocalHostIP, port2, v2_settings, accepted.Handler());
  ASSERT_TRUE(listener2) << listener2.error().Text();
  // Twelve bytes of signature, then version and command, family and protocol, and a two-byte
  // length of 0x0024. That is 36: two addresses of 16 bytes and two ports of 2. The length of 16
  // is given because of the zero bytes inside.
  std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16);
  std::string src(16, '\0'), dst(16, '\0');
  src[0] = '\x20', src[1] = '\x01', src[15] = '\x01';
  dst[0] = '\x20', dst[1] = '\x01', dst[15] = '\x02';
  // The ports are big-endian: 0x1388 is 5000 and 0x01bb is 443.
  v2 += src + dst + std::string("\x13\x88\x01\xbb", 4);
  auto client2 = RawSocket::Connect("127.0.0.1", port2);
  // Ten bytes end inside the twelve-byte signature, so the server cannot yet tell whether a header
  // is coming and has to wait.
  EXPECT_TRUE(client2.Send(v2.substr(0, 10)));
  // Keeps the two parts from arriving together, which would make the split pointless.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(client2.Send(v2.substr(10)));
  auto conn2 = accepted.Next();
  ASSERT_NE(conn2, nullptr);
  EXPECT_EQ(conn2->RemoteAddr(), net::TCPDestination(net::ParseAddress("2001::1"), 5000));
  EXPECT_EQ(conn2->LocalAddr(), net::TCPDestination(net::ParseAddress("2001::2"), 443));
  EXPECT_TRUE(client2.Send("later"));
  EXPECT_EQ(ReadSome(conn2), "later");

  // A client without a header: the loop goes on, the connection fails on its first read.
  auto plain = RawSocket::Connect("127.0.0.1", port);
  // Sent to the first listener, which expects a header on every connection.
  EXPECT_TRUE(plain.Send("GET / HTTP/1.1\r\n\r\n"));
  auto bad = accepted.Next();
  ASSERT_NE(bad, nullptr);
  // The text joins the error chain with " > ", the outer error first.
  EXPECT_EQ(ReadSome(bad), "error: transport/internet/proxyproto: invalid PROXY protocol header > "
                           "transport/internet/proxyproto: no PROXY protocol header");
  auto after = RawSocket::Connect("127.0.0.1", port);
  // UNKNOWN carries no addresses, so the connection keeps those of its real socket.
  EXPECT_TRUE(after.Send("PROXY UNKNOWN\r\nstill here"));
  auto good = accepted.Next();
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->RemoteAddr().address, net::LocalHostIP);
  EXPECT_EQ(ReadSome(good), "still here");
  (void)(*listener)->Close();
  (void)(*listener2)->Close();
}

TEST(TcpTransport, AnUnknownSecurityIsRefusedOnBothSides) {
  // A registered record that is no security at all stands for a security this build lacks.
  auto base = Settings("");
  ASSERT_NE(base, nullptr);
  // The changes go into a copy, which leaves the settings made above as they were.
  auto other = std::make_shared<MemoryStreamConfig>(*base);
  other->security_type = "zerran.core.transport.internet.tcp.Config";
  // The settings object is of the type named above, so the refusal is about the security being
  // unsupported and not about a mismatch between the two.
  other->security_settings = std::make_shared<pb::tcp::Config>();
  const std::string refusal = "security zerran.core.transport.internet.tcp.Config is not supported by this build";
  Accepted accepted;
  auto l = ListenTCP({}, net::LocalHostIP, testing::FreeTCPPort(), other, accepted.Handler());
  ASSERT_FALSE(l);
  // On the listening side the refusal is the inner error, under the one that names the address; on
  // the dialing side below it is the error itself.
  ASSERT_NE(l.error().Inner(), nullptr);
  EXPECT_EQ(l.error().Inner()->Message(), refusal);

  // A real server listens here, so a dial that connected before refusing would be noticed at the
  // end of the test.
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  testing::IoThread io;
  auto d = io.Run(Dial({}, net::TCPDestination(net::LocalHostIP, server.Port()), other));
  // The dial must have finished, and finished with an error; a timeout would leave the outer value
  // empty and fail here.
  ASSERT_TRUE(d && !*d);
  EXPECT_EQ(d->error().Message(), refusal);
  // Nothing reached the server in the clear.
  EXPECT_FALSE(server.Accept(100ms).Valid());
}

TEST(TcpTransport, HeaderObfuscators) {
  pb::tcp::Config noop;
  *noop.mutable_header_settings() = common::serial::ToTypedMessage(pb::headers::noop::ConnectionConfig());
  // The header config is left empty, so both ends use the default heads.
  pb::tcp::Config http;
  *http.mutable_header_settings() = common::serial::ToTypedMessage(pb::headers::http::Config());

  // The no-op header passes bytes unchanged both ways.
  Accepted accepted;
  auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, TcpSettings(noop), accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  testing::IoThread io;
  auto dialed = io.Run(Dial({}, net::TCPDestination(net::LocalHostIP, port), TcpSettings(noop)));
  ASSERT_TRUE(dialed && *dialed);
  auto served = accepted.Next();
  ASSERT_NE(served, nullptr);
  EXPECT_TRUE(Write(**dialed, "plain"));
  EXPECT_EQ(ReadSome(served), "plain");
  (void)(*listener)->Close();

  // The HTTP disguise on both ends: each side takes off the other's head.
  port = testing::FreeTCPPort();
  listener = ListenTCP({}, net::LocalHostIP, port, TcpSettings(http), accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  dialed = io.Run(Dial({}, net::TCPDestination(net::LocalHostIP, port), TcpSettings(http)));
  ASSERT_TRUE(dialed && *dialed);
  // The dialing side speaks first, as its request head travels with its first write and the served
  // side takes that head off before it sees the payload.
  EXPECT_TRUE(Write(**dialed, "disguised"));
  served = accepted.Next();
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(ReadSome(served), "disguised");
  // The response head goes out with this first write, and the read below returns the payload
  // without it.
  EXPECT_TRUE(Write(served, "answer"));
  EXPECT_EQ(ReadSome(**dialed), "answer");
  (void)(*listener)->Close();
}

TEST(AcceptLoop, ErrorClassification) {
  using tcp::AcceptErrorAction;
  // Wraps an errno value in the Error type the classifier takes.
  const auto sys = [](int e) { return Error(std::error_code(e, std::system_category())); };
  // ECONNABORTED stands here twice: with the listener closed it means stop, with it open it means
  // one lost client and a retry, so the flag outweighs the code. Running out of descriptors
  // (EMFILE, ENFILE) backs off, as the shortage would still be there on an immediate retry.
  // ECANCELED and EBADF stop the loop even without the flag.
  const std::vector<std::tuple<Error, bool, AcceptErrorAction>> cases{
      {sys(ECANCELED), false, AcceptErrorAction::Stop},
      {sys(EBADF), false, AcceptErrorAction::Stop},
      {sys(ECONNABORTED), true, AcceptErrorAction::Stop},
      {sys(EMFILE), false, AcceptErrorAction::Backoff},
      {sys(ENFILE), false, AcceptErrorAction::Backoff},
      {sys(ECONNABORTED), false, AcceptErrorAction::Retry},
      {sys(EPROTO), false, AcceptErrorAction::Retry},
  };
  for (const auto& [err, closed, want] : cases) {
    EXPECT_EQ(tcp::ClassifyAcceptError(err, closed), want) << err.Text() << " closed=" << closed;
  }
}

}  // namespace
}  // namespace zerran::transport::internet
