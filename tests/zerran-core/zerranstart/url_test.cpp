#include "zerran-core/zerranstart/url.h"

#include <gtest/gtest.h>

namespace zerran::zerranstart {
namespace {

TEST(ParseHTTPURL, Parts) {
  struct Case {
    std::string_view text;
    HTTPURL want;
  };
  const Case cases[] = {
      {"http://example.com", {"http", "example.com", "80", "example.com", "/", ""}},
      {"HTTPS://Example.com:8443/a/b?x=1#frag", {"https", "Example.com", "8443", "Example.com:8443", "/a/b?x=1", ""}},
      {"https://h", {"https", "h", "443", "h", "/", ""}},
      {"http://[::1]:8080/p", {"http", "::1", "8080", "[::1]:8080", "/p", ""}},
      {"http://[::1]/p", {"http", "::1", "80", "[::1]", "/p", ""}},
      {"http://h?q=1", {"http", "h", "80", "h", "/?q=1", ""}},
      {"http://h:/", {"http", "h", "80", "h:", "/", ""}},
      {"http://u:p%40@h/", {"http", "h", "80", "h", "/", "u:p@"}},
      {"http://h/a b/\xc3\xa9", {"http", "h", "80", "h", "/a%20b/%C3%A9", ""}},
      {"http://h/x%2Fy", {"http", "h", "80", "h", "/x%2Fy", ""}},  // escapes stay as written
  };
  for (const auto& c : cases) {
    auto got = ParseHTTPURL(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->scheme, c.want.scheme) << c.text;
    EXPECT_EQ(got->host, c.want.host) << c.text;
    EXPECT_EQ(got->port, c.want.port) << c.text;
    EXPECT_EQ(got->authority, c.want.authority) << c.text;
    EXPECT_EQ(got->target, c.want.target) << c.text;
    EXPECT_EQ(got->userinfo, c.want.userinfo) << c.text;
  }
}

TEST(ParseHTTPURL, Failures) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ftp://x", "zerranstart: invalid scheme: ftp"},
      {"FTP://x", "zerranstart: invalid scheme: FTP"},
      {"example.com/x", "zerranstart: invalid scheme: "},
      {"http://", "zerranstart: invalid URL: http://"},
      {"http:///path", "zerranstart: invalid URL: http:///path"},
      {"http://[::1", "zerranstart: invalid URL: http://[::1"},
      {"http://[::1]x/", "zerranstart: invalid URL: http://[::1]x/"},
      {"http://::1/", "zerranstart: invalid URL: http://::1/"},
      {"http://h:99999/", "zerranstart: invalid URL: http://h:99999/"},
      {"http://h:0/", "zerranstart: invalid URL: http://h:0/"},
      {"http://h:x/", "zerranstart: invalid URL: http://h:x/"},
      {"http://h/%zz", "zerranstart: invalid URL: http://h/%zz"},
      {"http://h/%4", "zerranstart: invalid URL: http://h/%4"},
      {"http://a b/", "zerranstart: invalid URL: http://a b/"},
      {"1x://h", "zerranstart: invalid URL: 1x://h"},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseHTTPURL(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().Text().starts_with(want)) << got.error().Text();
  }
  auto control = ParseHTTPURL("http://h/\r\nX-Injected: 1");
  ASSERT_FALSE(control);
  EXPECT_TRUE(control.error().Text().starts_with("zerranstart: invalid URL: ")) << control.error().Text();
}

TEST(ResolveLocation, RelativeToTheCurrentURL) {
  const HTTPURL base = *ParseHTTPURL("http://h:81/dir/file?q=1");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://o/x", "https://o/x"},
      {"//o/x", "http://o/x"},
      {"/y?z", "http://h:81/y?z"},
      {"z", "http://h:81/dir/z"},
  };
  for (const auto& [location, want] : cases) EXPECT_EQ(ResolveLocation(base, location), want) << location;
}

}  // namespace
}  // namespace zerran::zerranstart
