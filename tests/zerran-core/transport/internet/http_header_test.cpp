// The HTTP request/response disguise of the "tcp" transport: the heads made from the settings,
// the checks of the other side's head, and the bytes on the wire as a plain socket sees them on
// either end of a dialed and of an accepted connection.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <set>

#include "stream_settings.h"
#include "test_sockets.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/headers/http/header.h"
#include "zerran-core/transport/internet/listen.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"

namespace zerran::transport::internet::http_header_tests {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
namespace pb = core::transport::internet;
namespace hh = headers::http;
using namespace std::chrono_literals;
using testing::Accepted;
using testing::RawSocket;
using testing::ReadText;
using testing::WriteText;

// Text that fails to parse is a nonfatal failure that shows the text, and whatever was filled in
// so far is still returned. Empty text is valid and gives a Config with nothing set.
pb::headers::http::Config Disguise(const std::string& text) {
  pb::headers::http::Config c;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &c)) << text;
  return c;
}

// The settings nest twice: the header goes into the tcp config as a typed message, and that config
// goes into a transport entry of the stream config in the same way.
MemoryStreamConfigPtr TcpWithHeader(const pb::headers::http::Config& header) {
  pb::tcp::Config tcp;
  *tcp.mutable_header_settings() = common::serial::ToTypedMessage(header);
  pb::StreamConfig s;
  // The name is needed in two places, here for the stream itself and below for the entry that
  // carries the tcp settings.
  s.set_protocol_name("tcp");
  auto* entry = s.add_transport_settings();
  entry->set_protocol_name("tcp");
  *entry->mutable_settings() = common::serial::ToTypedMessage(tcp);
  return testing::Settings(s);
}

// 1994-11-06 08:49:37 UTC.
const auto kSomeTime = std::chrono::system_clock::from_time_t(784111777);

// Runs both head builders on one Config per row, so a row shows what the same text does to the
// request and to the response.
TEST(HttpHeaderText, HeadsFollowTheSettings) {
  struct Case {
    const char* name;
    std::string settings;  // text form of the Config
    std::string request;
    std::string response;
  };
  // The first row pins the defaults: GET, "/", HTTP/1.1, 200 OK and a Date line made from the
  // given time. A version of "1.0" is written as "HTTP/1.0", and configured headers keep their
  // order with the Date after them. The last row's lower-case "date" still counts as a date, so no
  // second one is added.
  const std::vector<Case> cases = {
      {"nothing set", "", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {"every field set",
       R"(request { version { value: "1.0" } method { value: "POST" } uri: "/up"
                    header { name: "Host" value: "www.example.com" } header { name: "Pragma" value: "no-cache" } }
          response { version { value: "1.0" } status { code: "404" reason: "Not Found" }
                     header { name: "Connection" value: "keep-alive" } })",
       "POST /up HTTP/1.0\r\nHost: www.example.com\r\nPragma: no-cache\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {"a configured date stands and a header without values is left out",
       R"(request { header { name: "X-Empty" } }
          response { header { name: "date" value: "Mon, 01 Jan 2024 00:00:00 GMT" } })",
       "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\ndate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = Disguise(c.settings);
    EXPECT_EQ(hh::RequestHead(config.request()), c.request);
    // The time is passed in, which keeps the Date line fixed: 784111777 has to come out as Sun, 06
    // Nov 1994 08:49:37 GMT.
    EXPECT_EQ(hh::ResponseHead(config.response(), kSomeTime), c.response);
  }
}

// Where a field lists several values, each connection picks one of them.
TEST(HttpHeaderText, ListedValuesArePickedPerConnection) {
  // Two URIs times two Host values make four possible heads.
  const auto config = Disguise(R"(request { uri: "/a" uri: "/b" header { name: "Host" value: "one.test" value: "two.test" } })");
  std::set<std::string> seen;
  // The config stays the same, so the differences come from the pick inside each call. The loop
  // stops once four different heads are seen; with even picks, one given head stays away for 200
  // rounds with a chance of about 0.75 to the power of 200.
  for (int i = 0; i < 200 && seen.size() < 4; ++i) seen.insert(hh::RequestHead(config.request()));
  const std::set<std::string> all = {
      "GET /a HTTP/1.1\r\nHost: one.test\r\n\r\n", "GET /a HTTP/1.1\r\nHost: two.test\r\n\r\n",
      "GET /b HTTP/1.1\r\nHost: one.test\r\n\r\n", "GET /b HTTP/1.1\r\nHost: two.test\r\n\r\n"};
  // Comparing whole sets proves two things: the URI and the Host are picked independently of each
  // other, and no fifth form turns up.
  EXPECT_EQ(seen, all);
}

// Gives each head to both checks, so a row also shows that a good request is no good response and
// the other way round.
TEST(HttpHeaderText, HeadChecks) {
  struct Case {
    std::string head;
    bool request_ok;
    bool response_ok;
  };
  // The refused rows each break one part of the first line: no version, a fourth word, an empty
  // target between two spaces, control bytes as the method, a letter in the status code, a version
  // without its dot, and an empty first line.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false},
      {"POST /a?b=c HTTP/1.0\r\n\r\n", true, false},
      {"HTTP/1.1 200 OK\r\nDate: x\r\n\r\n", false, true},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false, true},
      {"GET /\r\n\r\n", false, false},
      {"GET / HTTP/1.1 extra\r\n\r\n", false, false},
      {"GET  HTTP/1.1\r\n\r\n", false, false},
      {"\x16\x03\x01\x02 x HTTP/1.1\r\n\r\n", false, false},
      {"HTTP/1.1 2x0 OK\r\n\r\n", false, false},
      {"HTTP/11 200 OK\r\n\r\n", false, false},
      {"\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto req = hh::CheckRequestHead(c.head);
    EXPECT_EQ(req.has_value(), c.request_ok);
    // The message is looked at just on failure, since a head that passed carries no error.
    if (!req) {
      EXPECT_EQ(req.error().Message(), "invalid HTTP request header");
    }
    auto resp = hh::CheckResponseHead(c.head);
    EXPECT_EQ(resp.has_value(), c.response_ok);
    if (!resp) {
      EXPECT_EQ(resp.error().Message(), "invalid HTTP response header");
    }
  }
}

// Each field lists a single value, so the pick has one outcome, and the Date is configured, so the
// response head does not depend on the clock. That lets the tests below compare whole heads byte
// for byte.
const char* const kSettings =
    R"(request { method { value: "PUT" } uri: "/v" header { name: "Host" value: "www.example.com" } }
       response { status { code: "200" reason: "OK" } header { name: "Content-Type" value: "video/mpeg" }
                  header { name: "Date" value: "Sun, 06 Nov 1994 08:49:37 GMT" } })";
const char* const kRequestHead = "PUT /v HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
// The headers stand in the order of the settings, with the configured Date in place of a generated
// one.
const char* const kResponseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n";

// The dialing side sends the request head with its first bytes and takes the response head off
// what it reads; a plain socket plays the server.
TEST(HttpHeaderTransport, DialedConnectionOnTheWire) {
  // The kernel completes the handshake for a listening socket, so the dial below can finish before
  // Accept is called.
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  // Declared before the dialed connection, so it is destroyed after it.
  testing::IoThread io;
  auto dialed = io.Run(Dial({}, net::TCPDestination(net::LocalHostIP, server.Port()), TcpWithHeader(Disguise(kSettings))), 5s);
  // There are two layers to check: the outer one is empty when the time limit ran out, the inner
  // one holds the dial's own error. Past this line **dialed is the connection.
  ASSERT_TRUE(dialed && *dialed) << (dialed ? dialed->error().Text() : "dial did not finish");
  auto peer = server.Accept();
  ASSERT_TRUE(peer.Valid());

  EXPECT_EQ(WriteText(**dialed, "hello"), "ok");
  // The head is 42 bytes and the payload 5, so the peer waits for 47 bytes in a row.
  const std::string request = std::string(kRequestHead) + "hello";
  EXPECT_EQ(peer.RecvExactly(request.size()), request);
  EXPECT_EQ(WriteText(**dialed, "again"), "ok");
  // A repeated head would show up here as "PUT /".
  EXPECT_EQ(peer.RecvExactly(5), "again");  // the head goes once

  // The response head may arrive in pieces; the reader still gets only what follows it.
  ASSERT_TRUE(peer.Send("HTTP/1.1 200 OK\r\nX: y\r"));
  // The cut falls inside the blank line that ends the head: the first piece stops after "\r" and
  // this one starts with "\n\r\n". Looking for the end in each piece alone would miss it. The head
  // also differs from the configured response, which the dialing side accepts.
  ASSERT_TRUE(peer.Send("\n\r\nworld"));
  EXPECT_EQ(ReadText(**dialed, 5), "world");
  // Once the head is off, later bytes reach the reader unchanged.
  ASSERT_TRUE(peer.Send("more"));
  EXPECT_EQ(ReadText(**dialed, 4), "more");
  (void)(**dialed)->Close();
}

TEST(HttpHeaderTransport, DialedConnectionRefusesAnAnswerThatIsNoHttpResponse) {
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  testing::IoThread io;
  auto dialed = io.Run(Dial({}, net::TCPDestination(net::LocalHostIP, server.Port()), TcpWithHeader(Disguise(kSettings))), 5s);
  ASSERT_TRUE(dialed && *dialed);
  auto peer = server.Accept();
  ASSERT_TRUE(peer.Valid());
  // The bytes include a blank line, so the head is complete and gets refused for its first line;
  // without that the reader could go on waiting for the rest.
  ASSERT_TRUE(peer.Send("SSH-2.0-x\r\n\r\ndata"));
  // The refusal surfaces on the read, since the dial itself had already succeeded.
  EXPECT_EQ(ReadText(**dialed, 4), "error: transport/internet/headers/http: invalid HTTP response header");
  (void)(**dialed)->Close();
}

// The accepting side takes the request head off its first read and answers with the response
// head before its first bytes; a plain socket plays the client.
TEST(HttpHeaderTransport, AcceptedConnectionOnTheWire) {
  // The handler passes each accepted connection on to Next, which is how the test thread gets hold
  // of it.
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, TcpWithHeader(Disguise(kSettings)), accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();

  auto client = RawSocket::Connect("127.0.0.1", port);
  ASSERT_TRUE(client.Valid());
  // Method, path and Host all differ from the configured request: the accepting side checks the
  // form of the head and does not compare it with its own settings.
  ASSERT_TRUE(client.Send("GET /anything HTTP/1.1\r\nHost: other.test\r\n\r\nping"));
  auto served = accepted.Next(5s);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(ReadText(served, 4), "ping");
  EXPECT_EQ(WriteText(served, "pong"), "ok");
  // The answer comes from the settings, whatever the client asked for, and its payload follows the
  // head directly.
  const std::string response = std::string(kResponseHead) + "pong";
  EXPECT_EQ(client.RecvExactly(response.size()), response);
  (void)served->Close();
  (void)(*listener)->Close();
}

// A head that is no HTTP request, or one that never ends, is answered as an HTTP server would
// and ends its connection with the cause; the listener goes on serving.
TEST(HttpHeaderTransport, AcceptedConnectionRefusesBadHeads) {
  Accepted accepted;
  const auto port = testing::FreeTCPPort();
  auto listener = ListenTCP({}, net::LocalHostIP, port, TcpWithHeader(Disguise(kSettings)), accepted.Handler());
  ASSERT_TRUE(listener) << listener.error().Text();
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;
  };
  // The first row gives its length of 14 because the text holds a zero byte, which would otherwise
  // cut it short. The second goes 10 bytes past the limit without a blank line, so it must be
  // refused for its size and not for its form.
  const std::vector<Case> cases = {
      {"not an HTTP request", std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), "invalid HTTP request header"},
      {"a head without end", std::string(hh::kMaxHeadSize + 10, 'a'), "HTTP header too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = RawSocket::Connect("127.0.0.1", port);
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(client.Send(c.bytes));
    // The connection is handed over even though its head is bad; the check happens when it is
    // read.
    auto served = accepted.Next(5s);
    ASSERT_NE(served, nullptr);
    // Asking for one byte is enough to make the connection take in and judge the head.
    EXPECT_EQ(ReadText(served, 1), "error: transport/internet/headers/http: " + c.cause);
    // The failed read has also sent the fixed refusal, so the client gets an answer and not just a
    // closed connection.
    EXPECT_EQ(client.RecvExactly(hh::kBadRequest.size()), hh::kBadRequest);
    (void)served->Close();
  }
  // Same listener, after both refusals. This request has no headers at all, which is still a valid
  // head.
  auto client = RawSocket::Connect("127.0.0.1", port);
  ASSERT_TRUE(client.Valid());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\nok"));
  auto served = accepted.Next(5s);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(ReadText(served, 2), "ok");
  (void)(*listener)->Close();
}

}  // namespace
}  // namespace zerran::transport::internet::http_header_tests
