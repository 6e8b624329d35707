// Plain requests: what goes upstream, what comes back, and when the connection stays open.
#include <gtest/gtest.h>

#include "fixture.h"
#include "support/capture_log.h"

namespace zerran::proxy::http::test {
namespace {

// Sends raw requests through the proxy and checks what the client reads, what the origin receives
// and the result Process leaves. Where a test needs an origin, it sets dispatcher->responder
// before Connect, then writes, reads the reply and runs the loop with WaitProcess, as client,
// proxy and responder share one io_context. Answer records each upstream request in a shared
// vector for checks after the reply. Tests with a table of cases reuse one fixture and reset its
// state for each connection.
constexpr std::string_view kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Two requests to different ports travel over one client connection, and each gets its own
// dispatched link, so staying open concerns the client's side alone.
TEST_F(HttpServerTest, KeepAliveServesTheNextRequestOnTheSameConnection) {
  auto requests = std::make_shared<std::vector<std::string>>();
  dispatcher->responder = Answer(std::string(kHello), false, requests);
  auto client = Connect();

  Write(client,
        "POST http://example.com/a?x=1 HTTP/1.1\r\nHost: example.com\r\nProxy-Connection: keep-alive\r\n"
        "User-Agent: t\r\nContent-Length: 4\r\n\r\nbody");
  auto first = ReadResponse(client);
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "hello");
  EXPECT_EQ(first["Connection"], "keep-alive");
  EXPECT_EQ(first["Proxy-Connection"], "keep-alive");
  EXPECT_EQ(first["Keep-Alive"], "timeout=4");

  // This value differs in case and has a trailing space, yet must still count as keep-alive. There
  // is no Host header either, so the one checked upstream comes from the URL, port included.
  Write(client, "GET http://example.com:8080/b HTTP/1.1\r\nProxy-Connection: Keep-Alive \r\n\r\n");
  auto second = ReadResponse(client);
  EXPECT_EQ(second.body(), "hello");

  // The client leaving between requests ends the connection quietly.
  client.shutdown(tcp::socket::shutdown_send);
  const auto& r = WaitProcess();
  // Process reports even this ending as an error, and the Info severity marks it as ordinary. A
  // request cut in the middle gives "unexpected EOF" instead.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "proxy/http: failed to read http request > EOF");
  EXPECT_EQ(r.error().GetSeverity(), common::log::Severity::Info);

  ASSERT_EQ(dispatcher->dests.size(), 2u);
  EXPECT_EQ(dispatcher->dests[0].String(), "tcp:example.com:80");
  EXPECT_EQ(dispatcher->dests[1].String(), "tcp:example.com:8080");
  ASSERT_EQ(requests->size(), 2u);
  const auto& up = (*requests)[0];
  EXPECT_TRUE(up.starts_with("POST /a?x=1 HTTP/1.1\r\n")) << up;
  EXPECT_NE(up.find("\r\nHost: example.com\r\n"), std::string::npos) << up;
  // The client's connection stays open, but the upstream request asks the origin to close, since
  // its link serves this request alone.
  EXPECT_NE(up.find("\r\nConnection: close\r\n"), std::string::npos) << up;
  EXPECT_NE(up.find("\r\nContent-Length: 4\r\n"), std::string::npos) << up;
  EXPECT_EQ(up.find("Proxy-Connection"), std::string::npos) << up;
  EXPECT_TRUE(up.ends_with("\r\n\r\nbody")) << up;
  EXPECT_TRUE((*requests)[1].starts_with("GET /b HTTP/1.1\r\n")) << (*requests)[1];
  EXPECT_NE((*requests)[1].find("\r\nHost: example.com:8080\r\n"), std::string::npos) << (*requests)[1];
}

// The Connection header follows the response: close when its length is not known in advance,
// keep-alive when it is. The connection itself goes on only if the request asked for that too, so
// the last three cases read keep-alive and still see the proxy close.
TEST_F(HttpServerTest, ResponseOfUnknownLengthOrNoKeepAliveEndsTheConnection) {
  struct Case {
    const char* name;
    std::string response;
    bool close_upstream;
    std::string proxy_connection;
    std::string want_connection;
    // Only the bare LF case overrides this. Its body is 2 + 2 + 2 = 6 bytes with an empty line
    // inside, which must not be taken for the end of a header.
    std::string want_body = "hello";
  };
  const Case cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, "keep-alive",
       "close"},
      {"until the end of the stream", "HTTP/1.1 200 OK\r\n\r\nhello", true, "keep-alive", "close"},
      {"keep-alive not asked", std::string(kHello), false, "", "keep-alive"},
      // Header lines ended by a bare LF are read; a body's own line ends stay as they came.
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 6\n\nhe\n\nlo", false, "", "keep-alive", "he\n\nlo"},
      {"mixed line ends", "HTTP/1.1 200 OK\r\nContent-Length: 5\n\r\nhello", false, "", "keep-alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    read_buffer.clear();
    dispatcher->responder = Answer(c.response, c.close_upstream, std::make_shared<std::vector<std::string>>());
    auto client = Connect();
    std::string request = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n";
    if (!c.proxy_connection.empty()) request += "Proxy-Connection: " + c.proxy_connection + "\r\n";
    Write(client, request + "\r\n");
    auto res = ReadResponse(client);
    EXPECT_EQ(res.body(), c.want_body);
    EXPECT_EQ(res["Connection"], c.want_connection);
    const auto& r = WaitProcess();
    // The client has not closed anything, so a clean result means the proxy ended by itself after
    // one response instead of waiting for another request.
    EXPECT_TRUE(r) << r.error().Text();
    // A body that runs to the end of the stream was only complete once the proxy closed; reading
    // again after that end would wait for an event that does not come again.
    if (!c.close_upstream) {
      EXPECT_EQ(ReadToEnd(client), "");
    }
  }
}

// X-A and X-B go because Connection names them, whatever the case; Proxy-Authorization and TE go
// without being named; X-C has no reason to go and must survive.
TEST_F(HttpServerTest, HopByHopHeadersGoAndUserAgentStaysEmpty) {
  auto requests = std::make_shared<std::vector<std::string>>();
  dispatcher->responder = Answer(std::string(kHello), false, requests);
  auto client = Connect();
  Write(client,
        "GET http://example.com/p HTTP/1.1\r\nHost: example.com\r\nConnection: X-A, x-b\r\nX-A: 1\r\nX-B: 2\r\n"
        "X-C: 3\r\nProxy-Authorization: Basic eDp5\r\nTE: trailers\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(ReadResponse(client).body(), "hello");
  client.shutdown(tcp::socket::shutdown_send);
  WaitProcess();

  ASSERT_EQ(requests->size(), 1u);
  const auto& up = (*requests)[0];
  for (const char* gone : {"X-A:", "X-B:", "Proxy-Authorization", "TE:", "Connection: X-A"}) {
    EXPECT_EQ(up.find(gone), std::string::npos) << gone << " in " << up;
  }
  EXPECT_NE(up.find("\r\nX-C: 3\r\n"), std::string::npos) << up;
  // The client sent no User-Agent. An empty one goes upstream, and routing sees an empty
  // attribute.
  EXPECT_NE(up.find("\r\nUser-Agent: \r\n"), std::string::npos) << up;
  // The body arrived decoded and leaves framed again.
  EXPECT_NE(up.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << up;
  EXPECT_TRUE(up.ends_with("\r\n\r\n3\r\nabc\r\n0\r\n\r\n")) << up;

  // Routing sees the request instead of sniffed content.
  auto content = common::session::ContentFromContext(dispatcher->contexts[0]);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->protocol, "http/1.1");
  EXPECT_EQ(content->Attribute(":method"), "GET");
  EXPECT_EQ(content->Attribute(":path"), "/p");
  EXPECT_EQ(content->Attribute("x-c"), "3");
  EXPECT_EQ(content->Attribute("user-agent"), "");
  EXPECT_EQ(content->Attribute("x-a"), "");
}

// The names to drop may be spread over several Connection lines, so the proxy has to gather them
// from each one. Reading only the first line would let X-A and X-B through.
TEST_F(HttpServerTest, EveryConnectionHeaderCountsButHostStays) {
  auto requests = std::make_shared<std::vector<std::string>>();
  dispatcher->responder = Answer(std::string(kHello), false, requests);
  auto client = Connect();
  Write(client,
        "GET http://example.com/p HTTP/1.1\r\nHost: other.test\r\nConnection: Host\r\nConnection: X-A\r\n"
        "connection: x-b, HOST\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n\r\n");
  EXPECT_EQ(ReadResponse(client).body(), "hello");
  client.shutdown(tcp::socket::shutdown_send);
  WaitProcess();

  ASSERT_EQ(requests->size(), 1u);
  const auto& up = (*requests)[0];
  // The Host the proxy sets from the URL always goes upstream.
  EXPECT_NE(up.find("\r\nHost: example.com\r\n"), std::string::npos) << up;
  // The last entry leaves out the first letter so that it matches the header name in either case.
  for (const char* gone : {"X-A:", "X-B:", "other.test", "Connection: Host", "onnection: x-b"}) {
    EXPECT_EQ(up.find(gone), std::string::npos) << gone << " in " << up;
  }
  EXPECT_NE(up.find("\r\nX-C: 3\r\n"), std::string::npos) << up;
}

// The client holds its body back until it has read both interim answers. A proxy that sent the
// whole request before it looked at the response would leave both sides waiting.
TEST_F(HttpServerTest, InterimAnswersGoBackBeforeTheFinalOne) {
  // The origin answers the header at once with two interim answers, then reads the body and
  // answers for good.
  auto requests = std::make_shared<std::vector<std::string>>();
  // The state comes in as parameters, not captures: a coroutine keeps its parameters in its own
  // frame, while captures stay in the lambda object, which may be gone when the coroutine resumes.
  constexpr auto continue_then_answer = [](std::shared_ptr<std::vector<std::string>> requests,
                                           transport::Link link) -> asio::awaitable<void> {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nConnection: x\r\nX: 1\r\n\r\n";
    common::buf::MultiBuffer out;
    common::buf::MergeBytes(out, {reinterpret_cast<const std::uint8_t*>(interim.data()), interim.size()});
    (void)co_await link.writer->WriteMultiBuffer(std::move(out));
    co_await Answer(std::string(kHello), false, requests)(std::move(link));
  };
  dispatcher->responder = [=](transport::Link link) { return continue_then_answer(requests, std::move(link)); };
  auto client = Connect();
  Write(client, "PUT http://example.com/up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // 13 bytes up to the reason, 8 for the reason and 4 for line ends make 25, so the next answer
  // stays unread.
  EXPECT_EQ(ReadExactly(client, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  // A reason of ten letters gives 27. X is gone because the origin's Connection header names it,
  // and no keep-alive headers are added to an interim answer.
  EXPECT_EQ(ReadExactly(client, 27), "HTTP/1.1 102 Processing\r\n\r\n");
  Write(client, "body");
  auto res = ReadResponse(client);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "hello");
  EXPECT_EQ(res["Connection"], "keep-alive");
  client.shutdown(tcp::socket::shutdown_send);
  WaitProcess();
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_TRUE((*requests)[0].ends_with("\r\n\r\nbody")) << (*requests)[0];
}

// An answer that cannot be parsed becomes an empty 503 that closes the connection, even though the
// client asked for keep-alive. Process still returns success, so the cause has to be looked for in
// the log.
TEST_F(HttpServerTest, UnreadableUpstreamResponseGives503AndEnds) {
  zerran::testing::CaptureLog log;
  dispatcher->responder = Answer("garbage\r\n\r\n", true, std::make_shared<std::vector<std::string>>());
  auto client = Connect();
  Write(client, "GET http://example.com/ HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n");
  auto res = ReadResponse(client);
  EXPECT_EQ(res.result_int(), 503);
  EXPECT_EQ(res.reason(), "Service Unavailable");
  EXPECT_EQ(res["Connection"], "close");
  EXPECT_EQ(res["Proxy-Connection"], "close");
  EXPECT_EQ(res["Content-Length"], "0");
  const auto& r = WaitProcess();
  EXPECT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadToEnd(client), "");
  EXPECT_TRUE(log.Contains("[Warning] [7] proxy/http: failed to read response from example.com > "));
}

TEST_F(HttpServerTest, ClientGoneInsideTheBodyInterruptsTheLink) {
  // Reads what the proxy sends on until it fails, and notes how it failed.
  auto ending = std::make_shared<std::string>();
  constexpr auto read_until_failure = [](std::shared_ptr<std::string> ending,
                                         transport::Link link) -> asio::awaitable<void> {
    for (;;) {
      auto mb = co_await link.reader->ReadMultiBuffer();
      if (!mb) {
        *ending = mb.error().Text();
        co_return;
      }
    }
  };
  dispatcher->responder = [=](transport::Link link) { return read_until_failure(ending, std::move(link)); };
  auto client = Connect();
  Write(client, "POST http://example.com/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // Waits until the link exists, at most 200 rounds of 10 ms or two seconds, so that the shutdown
  // falls inside the relayed body, after 3 of its 10 bytes.
  for (int i = 0; i < 200 && dispatcher->dests.empty(); ++i) io.run_one_for(10ms);
  client.shutdown(tcp::socket::shutdown_send);
  const auto& r = WaitProcess();
  ASSERT_FALSE(r);
  // The outermost context comes first: the connection, the direction that failed, then the cause.
  // Unlike a client that leaves between requests, this one rates a Warning.
  EXPECT_EQ(r.error().Text(), "proxy/http: connection ends > proxy/http: failed to write whole request > unexpected EOF");
  EXPECT_EQ(r.error().GetSeverity(), common::log::Severity::Warning);
  // Process returning does not mean that the responder has run yet; it may need a few more turns
  // of the loop to see its read fail.
  for (int i = 0; i < 100 && ending->empty(); ++i) io.run_one_for(10ms);
  // A failure, not a clean end: the outbound must not take the cut request for a whole one.
  EXPECT_EQ(*ending, "io: read/write on closed pipe");
}

TEST_F(HttpServerTest, StalledRequestBodyEndsAtTheIdleTimeout) {
  // The client announces a long body, sends three bytes of it, then nothing.
  constexpr std::string_view kStalled = "POST http://example.com/ HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nabc";
  struct Case {
    const char* name;
    Responder responder;
    std::string want_reply;  // what the client reads before the end of the stream
    bool want_ok;
    std::string want_error;
  };
  // Takes whatever comes and never answers, until the proxy lets go of the link.
  constexpr auto drain = [](transport::Link link) -> asio::awaitable<void> {
    while (co_await link.reader->ReadMultiBuffer()) {
    }
  };
  // The origin gives up at once: no answer, its side closed.
  constexpr auto give_up = [drain](transport::Link link) -> asio::awaitable<void> {
    (void)common::Close(*link.writer);
    co_await drain(std::move(link));
  };
  // When both sides just wait, the idle check cancels the connection and the client sees a bare
  // end of stream. When the origin closes without an answer, the client gets a 503 and Process
  // succeeds, although 999997 bytes of the body never came.
  const Case cases[] = {
      {"the origin waits as well", drain, "", false, "proxy/http: connection ends > common/task: context canceled"},
      {"the origin gives up", give_up,
       "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nProxy-Connection: close\r\nContent-Length: 0\r\n\r\n",
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    dispatcher->responder = c.responder;
    // A handshake time far beyond the idle time: only the idle check can end the connection.
    auto client = Connect({}, [] {
      auto s = ShortSession();
      s.Timeouts.Handshake = 60s;
      // These limits are raised as well, and WaitProcess allows two seconds by default, so a limit
      // of 60 seconds cannot be what ends a case.
      s.Timeouts.UplinkOnly = s.Timeouts.DownlinkOnly = 60s;
      return s;
    }());
    Write(client, kStalled);
    const auto& r = WaitProcess();
    EXPECT_EQ(static_cast<bool>(r), c.want_ok) << (r ? "" : r.error().Text());
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.want_error);
    }
    EXPECT_EQ(ReadToEnd(client), c.want_reply);
  }
}

// The request has a Host header, but with allow_transparent left unset a target without a host is
// refused before anything is dispatched.
TEST_F(HttpServerTest, OriginFormWithoutTransparencyGets400) {
  auto client = Connect();
  Write(client, "GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n");
  auto res = ReadResponse(client);
  EXPECT_EQ(res.result_int(), 400);
  EXPECT_EQ(res.reason(), "Bad Request");
  EXPECT_EQ(res["Connection"], "close");
  EXPECT_EQ(res["Proxy-Connection"], "close");
  EXPECT_EQ(res["Content-Length"], "0");
  EXPECT_TRUE(WaitProcess());
  EXPECT_EQ(ReadToEnd(client), "");
  EXPECT_TRUE(dispatcher->dests.empty());
}

// Each POST is followed in the same write by a second request. If the proxy took the POST to have
// no body, it would go on to dispatch inner.test, so the empty dests matters whichever way the
// refusal comes.
TEST_F(HttpServerTest, RequestFramingThatCannotBeReadIsRefused) {
  // A body whose length cannot be known would otherwise be read as the next request.
  constexpr std::string_view k400 =
      "HTTP/1.1 400 Bad Request\r\nProxy-Connection: close\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::string framing;  // header lines that frame the body "GET http://inner.test/ HTTP/1.1..."
    std::string want_reply;
    std::string want_error;  // empty when Process ends cleanly
  };
  // The first four get the proxy's 400, and a length beside an unreadable coding does not rescue
  // it. The last three fail in the parser, which names whichever header came second:
  // Content-Length after chunked, Transfer-Encoding after a length or another chunked.
  const Case cases[] = {
      {"a coding other than chunked", "Transfer-Encoding: gzip\r\n", std::string(k400), ""},
      {"chunked, then another coding", "Transfer-Encoding: chunked, gzip\r\n", std::string(k400), ""},
      {"a coding beside a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", std::string(k400), ""},
      {"identity", "Transfer-Encoding: identity\r\n", std::string(k400), ""},
      // Already refused by the parser: the connection ends without a reply.
      {"chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "",
       "proxy/http: failed to read http request > proxy/http: bad Content-Length"},
      {"a length beside chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "",
       "proxy/http: failed to read http request > proxy/http: bad Transfer-Encoding"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "",
       "proxy/http: failed to read http request > proxy/http: bad Transfer-Encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    dispatcher->dests.clear();
    auto client = Connect();
    Write(client, "POST http://example.com/ HTTP/1.1\r\nHost: example.com\r\n" + c.framing +
                      "\r\nGET http://inner.test/ HTTP/1.1\r\nHost: inner.test\r\n\r\n");
    EXPECT_EQ(ReadToEnd(client), c.want_reply);
    const auto& r = WaitProcess();
    if (c.want_error.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want_error);
    }
    EXPECT_TRUE(dispatcher->dests.empty());
  }
}

}  // namespace
}  // namespace zerran::proxy::http::test
