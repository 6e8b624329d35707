// The hand-written parts of request reading: targets and basic credentials.
#include <gtest/gtest.h>

#include "zerran-core/proxy/http/basic_auth.h"
#include "zerran-core/proxy/http/request_target.h"

namespace zerran::proxy::http {
namespace {

// Calls the parsers directly, without a connection. ParseRequestTarget splits a target, depending
// on the method, into scheme, host and the URI that goes upstream. ParseBasicAuth takes a header
// value apart into name and password, and DecodeStdBase64 is the strict decoder tested beside it.
// Input that breaks the rules gives no value.
TEST(RequestTargetTest, Forms) {
  struct Case {
    const char* method;
    const char* target;
    const char* scheme;
    const char* host;
    const char* uri;  // what goes upstream
  };
  // An empty path becomes /, also before a query. User info is dropped from the host, and CONNECT
  // is recognised in either case with the port optional.
  const Case cases[] = {
      {"GET", "http://example.com/a/b?x=1&y", "http", "example.com", "/a/b?x=1&y"},
      {"GET", "HTTP://example.com:8080", "http", "example.com:8080", "/"},
      {"GET", "http://example.com?q", "http", "example.com", "/?q"},
      {"GET", "http://user:pw@example.com/", "http", "example.com", "/"},
      {"GET", "http://[::1]:80/x", "http", "[::1]:80", "/x"},
      {"GET", "/origin?", "", "", "/origin?"},
      {"OPTIONS", "*", "", "", "*"},
      {"CONNECT", "example.com:443", "", "example.com:443", "/"},
      {"connect", "example.com", "", "example.com", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto t = ParseRequestTarget(c.method, c.target);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->RequestURI(), c.uri);
  }
  // The first two forms are good for CONNECT only.
  for (const char* bad : {"example.com:80", "example.com", "1http://x/", "http:/x", "mailto:a@b"}) {
    auto t = ParseRequestTarget("GET", bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().Text(), "proxy/http: invalid URI for request");
  }
}

TEST(BasicAuthTest, DecodesStandardBase64Only) {
  struct Case {
    const char* text;
    // No value means refused, which differs from the empty string that empty text decodes to.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"dXNlcjpwYXNz", "user:pass"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"YQ", std::nullopt},       // padding is required
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},  // padding only at the end
      {"YW=j", std::nullopt},
      {"-_-_", std::nullopt},      // the URL alphabet is another encoding
      {"YW Jj", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeStdBase64(c.text), c.want) << c.text;
  }
}

TEST(BasicAuthTest, SplitsAtTheFirstColon) {
  // The decoded text is user:p:w, so everything after the first colon, p:w, is the password.
  auto c = ParseBasicAuth("Basic dXNlcjpwOnc=");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->username, "user");
  EXPECT_EQ(c->password, "p:w");
  auto empty = ParseBasicAuth("Basic Og==");  // ":"
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->username, "");
  EXPECT_EQ(empty->password, "");
  // The scheme is matched in exact case with exactly one space after it, and the decoded text must
  // hold a colon.
  for (const char* bad : {"", "Basic", "Basic dXNlcg==", "basic dXNlcjpwYXNz", "Basic  dXNlcjpwYXNz"}) {
    EXPECT_FALSE(ParseBasicAuth(bad)) << bad;
  }
}

}  // namespace
}  // namespace zerran::proxy::http
