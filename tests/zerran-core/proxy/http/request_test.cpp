// Reading requests: credentials, targets, and the ways a request fails to arrive.
#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"

namespace zerran::proxy::http::test {
namespace {

// Follows a request from its first bytes to the point where it is dispatched or turned away.
// Missing or wrong credentials get a 407 and Process ends cleanly, while requests that arrive cut,
// late, malformed or aimed at the proxy itself make Process return an error; in either case
// dispatcher->dests must stay empty. The last test needs no socket: it builds the server through
// core::CreateObject and reads the resulting policy.
constexpr std::string_view kAuthReply =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n";

TEST_F(HttpServerTest, CredentialsAreCheckedWhenAccountsExist) {
  struct Case {
    const char* name;
    std::string header;  // the Proxy-Authorization line, empty for none
    bool accepted;
  };
  const Case cases[] = {
      {"right pair", "Basic dXNlcjpwOnc=", true},  // user:p:w, the first colon splits
      {"missing", "", false},
      {"wrong password", "Basic dXNlcjp3cm9uZw==", false},
      {"unknown user", "Basic b3RoZXI6cDp3", false},
      {"other scheme", "Bearer dXNlcjpwOnc=", false},
      {"scheme in other case", "basic dXNlcjpwOnc=", false},
      {"bad base64", "Basic dXNlcjpwOnc", false},
      {"no colon", "Basic dXNlcg==", false},
  };
  core::proxy::http::ServerConfig config;
  (*config.mutable_accounts())["user"] = "p:w";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    read_buffer.clear();
    dispatcher->dests.clear();
    // The inbound record is shared by all the cases. An accepted request leaves the account name
    // as the user's email, a refused one a user whose email is empty, so the old user has to go
    // first.
    inbound->user.reset();
    auto requests = std::make_shared<std::vector<std::string>>();
    dispatcher->responder = Answer("HTTP/1.1 204 No Content\r\n\r\n", false, requests);
    auto client = Connect(config);
    std::string request = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n";
    if (!c.header.empty()) request += "Proxy-Authorization: " + c.header + "\r\n";
    Write(client, request + "\r\n");
    if (c.accepted) {
      EXPECT_EQ(ReadResponse(client).result_int(), 204);
      ASSERT_EQ(requests->size(), 1u);
      // The credentials are meant for this proxy and must not travel on to the origin.
      EXPECT_EQ((*requests)[0].find("Proxy-Authorization"), std::string::npos);
      ASSERT_NE(inbound->user, nullptr);
      EXPECT_EQ(inbound->user->email, "user");
      client.shutdown(tcp::socket::shutdown_send);
      WaitProcess();
    } else {
      // The 407 has no Content-Length, so the end of the connection marks its end; reading that
      // far also shows that nothing follows it.
      EXPECT_EQ(ReadToEnd(client), kAuthReply);
      EXPECT_TRUE(WaitProcess());
      EXPECT_TRUE(dispatcher->dests.empty());
      ASSERT_NE(inbound->user, nullptr);
      EXPECT_EQ(inbound->user->email, "");
    }
  }
}

TEST_F(HttpServerTest, TargetsAndDefaultPorts) {
  struct Case {
    const char* request;
    bool transparent;
    std::string want;
  };
  // A missing port becomes 443 for https and 80 otherwise, CONNECT included. A written port beats
  // the scheme: 0x50 is 5 * 16 = 80, even under HTTPS. The host in the URL beats the Host header,
  // which counts for the transparent request because its target has no host.
  const Case cases[] = {
      {"CONNECT example.com HTTP/1.1\r\n\r\n", false, "tcp:example.com:80"},
      {"GET https://example.com/ HTTP/1.1\r\n\r\n", false, "tcp:example.com:443"},
      {"GET HTTPS://example.com:0x50/ HTTP/1.1\r\n\r\n", false, "tcp:example.com:80"},
      {"GET http://[::1]:8080/ HTTP/1.1\r\nHost: other.test\r\n\r\n", false, "tcp:[::1]:8080"},
      {"GET /x HTTP/1.1\r\nHost: example.org:81\r\n\r\n", true, "tcp:example.org:81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    result.reset();
    dispatcher->dests.clear();
    dispatcher->responder = Answer("HTTP/1.1 204 No Content\r\n\r\n", true, std::make_shared<std::vector<std::string>>());
    core::proxy::http::ServerConfig config;
    config.set_allow_transparent(c.transparent);
    auto client = Connect(config);
    Write(client, c.request);
    // Runs the loop until the dispatch, for at most 200 * 10 ms or two seconds. The destination is
    // all that matters here, so the reply is not read and the result of Process is not checked.
    for (int i = 0; i < 200 && dispatcher->dests.empty(); ++i) io.run_one_for(10ms);
    ASSERT_EQ(dispatcher->dests.size(), 1u);
    EXPECT_EQ(dispatcher->dests[0].String(), c.want);
    client.close();
    WaitProcess();
  }
}

TEST_F(HttpServerTest, RequestsThatNeverArriveWhole) {
  struct Case {
    const char* name;
    std::string sent;
    bool close;  // the client closes after sending
    std::string want;
    common::log::Severity severity;
  };
  // An end before the first byte and both time-outs are Info; a cut or malformed request is a
  // Warning. The large header value has 70 * 1024 = 71680 bytes, and 99999 exceeds the highest
  // port, 65535.
  const Case cases[] = {
      {"nothing, then gone", "", true, "proxy/http: failed to read http request > EOF", common::log::Severity::Info},
      {"nothing within the handshake time", "", false, "proxy/http: failed to read http request > IO timeout",
       common::log::Severity::Info},
      {"gone in the middle", "GET http://example.com/ HTTP/1.1\r\nHost: exa", true,
       "proxy/http: failed to read http request > unexpected EOF", common::log::Severity::Warning},
      {"half a request within the handshake time", "GET http://example.com/ HTTP/1.1\r\n", false,
       "proxy/http: failed to read http request > IO timeout", common::log::Severity::Info},
      {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", false, "proxy/http: failed to read http request > proxy/http: bad method",
       common::log::Severity::Warning},
      {"header over the limit", "GET http://example.com/ HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       false, "proxy/http: failed to read http request > proxy/http: header limit exceeded",
       common::log::Severity::Warning},
      {"relative target of a proxy request", "GET example.com:80 HTTP/1.1\r\n\r\n", false,
       "proxy/http: failed to read http request > proxy/http: invalid URI for request", common::log::Severity::Warning},
      {"malformed host", "GET http://example.com:99999/ HTTP/1.1\r\n\r\n", false,
       "proxy/http: malformed proxy host: example.com:99999 > common/protocol/http: port out of range: 99999",
       common::log::Severity::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    auto client = Connect();
    if (!c.sent.empty()) {
      // Not awaited: the server stops reading an oversized header long before the client is done.
      asio::async_write(client, asio::buffer(c.sent), [](auto, auto) {});
    }
    if (c.close) {
      // poll runs only what is ready and does not block, so these turns give the text a chance to
      // go out before the shutdown cuts the stream.
      for (int i = 0; i < 10; ++i) io.poll();
      client.shutdown(tcp::socket::shutdown_send);
    }
    // The time-out cases depend on the handshake limit of ShortSession being shorter than the two
    // seconds that WaitProcess allows.
    const auto& r = WaitProcess();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(r.error().GetSeverity(), c.severity);
    EXPECT_TRUE(dispatcher->dests.empty());
    // Closing aborts a write still under way, and the poll then lets its handler run while the
    // socket and the text it points to still exist.
    client.close();
    io.poll();
  }
}

TEST_F(HttpServerTest, RequestsBackToTheProxyItselfAreRefused) {
  struct Case {
    const char* name;
    std::string request;  // "<port>" stands for the proxy's own port
    bool transparent;
    // The refusal repeats the host as the request wrote it: localhost is recognised as this proxy
    // but not replaced by an address.
    std::string host;  // as the refusal names it
  };
  const Case cases[] = {
      {"a tunnel to itself", "CONNECT 127.0.0.1:<port> HTTP/1.1\r\n\r\n", false, "127.0.0.1"},
      {"a tunnel to itself by name", "CONNECT localhost:<port> HTTP/1.1\r\n\r\n", false, "localhost"},
      {"a plain request to itself", "GET http://127.0.0.1:<port>/ HTTP/1.1\r\n\r\n", false, "127.0.0.1"},
      {"a transparent request whose Host names itself", "GET / HTTP/1.1\r\nHost: 127.0.0.1:<port>\r\n\r\n", true,
       "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    dispatcher->dests.clear();
    core::proxy::http::ServerConfig config;
    config.set_allow_transparent(c.transparent);
    auto client = Connect(config);
    // The client's remote endpoint is the proxy's own address, so the port is known only once
    // Connect has returned. Only then can the mark of 6 characters in the request be filled in.
    const std::string port = std::to_string(client.remote_endpoint().port());
    std::string request = c.request;
    request.replace(request.find("<port>"), 6, port);
    Write(client, request);
    const auto& r = WaitProcess();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "proxy/http: refused a forwarding loop: " + c.host + ":" + port +
                                    " is a listening address of this engine");
    EXPECT_EQ(r.error().GetSeverity(), common::log::Severity::Warning);
    EXPECT_EQ(ReadToEnd(client), "");
    EXPECT_TRUE(dispatcher->dests.empty());
  }
}

TEST(HttpServerConfigTest, RegisteredWithTheEnginesPolicy) {
  auto inst = core::Instance::New(core::Config());
  ASSERT_TRUE(inst) << inst.error().Text();
  core::proxy::http::ServerConfig config;
  config.set_timeout(30);
  auto obj = core::CreateObject(inst->get(), config);
  ASSERT_TRUE(obj) << obj.error().Text();
  auto server = std::dynamic_pointer_cast<Server>(*obj);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Network(), (std::vector<common::net::Network>{common::net::Network::TCP, common::net::Network::UNIX}));
  EXPECT_EQ(server->Policy().Timeouts.ConnectionIdle, 30s);
  // The timeout field changes the idle time alone; the handshake time is still 60 seconds.
  EXPECT_EQ(server->Policy().Timeouts.Handshake, 60s);

  config.set_user_level(1);
  auto level1 = core::CreateObject(inst->get(), config);
  ASSERT_TRUE(level1);
  // The config still has a timeout of 30, but at user level 1 it does not take effect and the idle
  // time is 600 seconds.
  EXPECT_EQ(std::dynamic_pointer_cast<Server>(*level1)->Policy().Timeouts.ConnectionIdle, 600s);
}

}  // namespace
}  // namespace zerran::proxy::http::test
