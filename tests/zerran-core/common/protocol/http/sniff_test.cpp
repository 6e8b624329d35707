#include "zerran-core/common/protocol/http/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zerran-core/common/net/address.h"

namespace zerran::common::protocol::http {
namespace {

Result<SniffHeader> Sniff(std::string_view text) {
  return SniffHTTP({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

constexpr const char* kNoClue = "<no clue>";

TEST(SniffHTTP, Requests) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;  // the domain, kNoClue, or the error text
  };
  const std::vector<Case> cases = {
      {"host with port, mixed case", "GET / HTTP/1.1\r\nHost: Example.COM:8080\r\n\r\n", "example.com"},
      {"lower-case method and key", "get /x HTTP/1.1\r\nhost: a.com\r\n\r\n", "a.com"},
      {"connect", "CONNECT a.com:443 HTTP/1.1\r\nHost: a.com:443\r\n\r\n", "a.com"},
      {"bare line feeds, padded value", "DELETE / HTTP/1.1\nAccept: */*\nHost: \t b.com \t\n\n", "b.com"},
      {"ipv4", "POST / HTTP/1.1\r\nHost: 1.2.3.4:80\r\n\r\n", "1.2.3.4"},
      {"ipv6 keeps brackets", "HEAD / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "[::1]"},
      {"later host wins", "PUT / HTTP/1.1\r\nHost: a.com\r\nHost: b.com\r\n\r\n", "b.com"},
      {"headers not yet complete", "OPTIONS * HTTP/1.1\r\nHost: c.com\r\nAcc", "c.com"},
      {"only the request line", "GET / HTTP/1.1\r\n", kNoClue},
      {"no host header", "GET / HTTP/1.1\r\nX-Host: a.com\r\nHostname: b.com\r\n\r\n", kNoClue},
      {"host in the body is not a header", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nHost: a.b", kNoClue},
      {"empty host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", kNoClue},
      {"first letters of a method", "GE", kNoClue},
      {"cut before a longer method is ruled out", "XYZ", kNoClue},
      {"not a method", "HELO a.com\r\n", "common/protocol/http: not an HTTP method"},
      {"tls record", "\x16\x03\x01\x02\x01\x01\x01\x01\xfc", "common/protocol/http: not an HTTP method"},
      {"bad port", "GET / HTTP/1.1\r\nHost: a.com:99999\r\n\r\n", "common/protocol/http: port out of range: 99999"},
      {"too many colons", "GET / HTTP/1.1\r\nHost: ::1\r\n\r\n", "address ::1: too many colons in address"},
  };
  for (const auto& c : cases) {
    auto got = Sniff(c.payload);
    if (c.want == kNoClue) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(errors::Is(got.error(), errors::Errc::no_clue)) << c.name << ": " << got.error().Text();
    } else if (got) {
      EXPECT_EQ(got->Domain(), c.want) << c.name;
      EXPECT_EQ(got->Protocol(), "http1") << c.name;
    } else {
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
}

TEST(SniffHTTP, SplitMethodDecidesOnceTheRestArrives) {
  const std::string request = "POST /upload HTTP/1.1\r\nHost: Upload.Example.org\r\n\r\n";
  auto first = Sniff(request.substr(0, 2));
  ASSERT_FALSE(first);
  EXPECT_TRUE(errors::Is(first.error(), errors::Errc::no_clue));
  auto whole = Sniff(request);
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->Domain(), "upload.example.org");
}

TEST(SniffHTTP, BracketedHostParsesBackToTheAddress) {
  auto got = Sniff("GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(net::ParseAddress(got->Domain()), net::LocalHostIPv6);
}

TEST(SniffHeader, ProtocolNames) {
  EXPECT_EQ(SniffHeader(Version::HTTP1, "a").Protocol(), "http1");
  EXPECT_EQ(SniffHeader(Version::HTTP2, "a").Protocol(), "http2");
  EXPECT_EQ(SniffHeader(static_cast<Version>(7), "a").Protocol(), "unknown");
}

}  // namespace
}  // namespace zerran::common::protocol::http
