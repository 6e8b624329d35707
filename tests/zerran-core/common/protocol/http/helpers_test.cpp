#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zerran-core/common/protocol/http/headers.h"
#include "zerran-core/common/protocol/http/host.h"

namespace zerran::common::protocol::http {
namespace {

TEST(ParseHost, HostsAndPorts) {
  struct Case {
    std::string raw;
    std::string want;  // destination text, or the error text
  };
  const std::vector<Case> cases = {
      {"a.com", "tcp:a.com:80"},
      {"a.com:8080", "tcp:a.com:8080"},
      {"a.com:", "tcp:a.com:80"},
      {"a.com:0x50", "tcp:a.com:80"},
      {"a.com:0o17", "tcp:a.com:15"},
      {"a.com:0b101", "tcp:a.com:5"},
      {"a.com:010", "tcp:a.com:8"},
      {"a.com:0", "tcp:a.com:0"},
      {"1.2.3.4:443", "tcp:1.2.3.4:443"},
      {"[::1]", "tcp:[::1]:80"},
      {"[::1]:443", "tcp:[::1]:443"},
      {"", "tcp::80"},
      {"a.com:65535", "tcp:a.com:65535"},
      {"a.com:65536", "common/protocol/http: port out of range: 65536"},
      {"a.com:0x10000", "common/protocol/http: port out of range: 0x10000"},
      {"a.com:http", "common/protocol/http: invalid port: http"},
      {"a.com:-1", "common/protocol/http: invalid port: -1"},
      {"a.com:08", "common/protocol/http: invalid port: 08"},
      {"a.com:0x", "common/protocol/http: invalid port: 0x"},
      {"::1", "address ::1: too many colons in address"},
      {"[::1", "address [::1: missing ']' in address"},
  };
  for (const auto& c : cases) {
    auto got = ParseHost(c.raw, 80);
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want) << c.raw;
  }
}

TEST(RemoveHopByHopHeaders, DropsFixedAndNamedHeaders) {
  boost::beast::http::fields h;
  h.set("Host", "a.com");
  h.set("Proxy-Connection", "keep-alive");
  h.set("Proxy-Authorization", "Basic eA==");
  h.set("te", "trailers");
  h.set("Upgrade", "websocket");
  h.set("Transfer-Encoding", "chunked");
  h.set("Connection", " keep-alive ,x-private,, ");
  h.insert("Connection", "X-Second, host");  // every Connection header names headers, but never Host
  h.set("Keep-Alive", "timeout=5");
  h.set("X-Private", "1");
  h.set("X-Second", "2");
  h.set("Accept", "*/*");

  RemoveHopByHopHeaders(h);

  std::vector<std::string> left;
  for (const auto& f : h) left.emplace_back(f.name_string());
  EXPECT_EQ(left, (std::vector<std::string>{"Host", "Accept"}));
}

TEST(ParseXForwardedFor, ListInOrder) {
  boost::beast::http::fields h;
  EXPECT_TRUE(ParseXForwardedFor(h).empty());
  h.set("X-Forwarded-For", "1.2.3.4, ::1,proxy.example");
  auto got = ParseXForwardedFor(h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], net::ParseAddress("1.2.3.4"));
  EXPECT_EQ(got[1], net::LocalHostIPv6);
  EXPECT_EQ(got[2].String(), "proxy.example");
}

TEST(WithoutUserInfo, TakesCredentialsOutOfTheAuthorityOnly) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"http://user:secret@example.com/path", "http://example.com/path"},
      {"http://user:p%40ss@example.com:8080/a@b?c@d#e@f", "http://example.com:8080/a@b?c@d#e@f"},
      {"http://a@b@example.com", "http://example.com"},
      {"user:secret@example.com:443", "example.com:443"},
      {"http://example.com/path@here", "http://example.com/path@here"},
      {"/origin/form@path", "/origin/form@path"},
      {"example.com:443", "example.com:443"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace zerran::common::protocol::http
