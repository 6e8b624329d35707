#include <gtest/gtest.h>

#include <string>

#include "stream_support.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::BuildRecord;
using testing::EqualsText;
using testing::Unpack;

constexpr const char* kHTTPHeader = "zerran.core.transport.internet.headers.http.Config";

constexpr const char* kDefaultRequestHeaders = R"(
    header { name: "Host" value: "www.example.com" value: "www.example.net" }
    header { name: "User-Agent"
             value: "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/53.0.2785.143 Safari/537.36"
             value: "Mozilla/5.0 (iPhone; CPU iPhone OS 10_0_2 like Mac OS X) AppleWebKit/601.1 (KHTML, like Gecko) CriOS/53.0.2785.109 Mobile/14A456 Safari/601.1.46" }
    header { name: "Accept-Encoding" value: "gzip, deflate" }
    header { name: "Connection" value: "keep-alive" }
    header { name: "Pragma" value: "no-cache" })";

constexpr const char* kDefaultResponseHeaders = R"(
    header { name: "Content-Type" value: "application/octet-stream" value: "video/mpeg" }
    header { name: "Transfer-Encoding" value: "chunked" }
    header { name: "Connection" value: "keep-alive" }
    header { name: "Pragma" value: "no-cache" }
    header { name: "Cache-Control" value: "private" value: "no-cache" })";

// The header settings of a built TCP setting, unpacked.
std::unique_ptr<google::protobuf::Message> HeaderOf(const MessagePtr& tcp) {
  const auto& config = dynamic_cast<const core::transport::internet::tcp::Config&>(*tcp);
  if (!config.has_header_settings()) return nullptr;
  return Unpack(config.header_settings());
}

TEST(TCPSettings, WithoutHeader) {
  auto tcp = BuildRecord<TCPConfig>(R"({"acceptProxyProtocol":true})");
  ASSERT_TRUE(tcp) << tcp.error().Text();
  EXPECT_TRUE(EqualsText(**tcp, "zerran.core.transport.internet.tcp.Config", "accept_proxy_protocol: true"));
}

TEST(TCPSettings, HeaderKinds) {
  struct Case {
    const char* header;
    const char* type;
    std::string want;
  };
  const Case cases[] = {
      {R"({"type":"none"})", "zerran.core.transport.internet.headers.noop.ConnectionConfig", ""},
      {R"({"type":"NONE","request":{"method":"GET"}})", "zerran.core.transport.internet.headers.noop.ConnectionConfig",
       ""},
      {R"({"type":"http"})", kHTTPHeader,
       std::string(R"(request { uri: "/" )") + kDefaultRequestHeaders + " } response { " + kDefaultResponseHeaders +
           " }"},
      {R"({"type":"http","request":{"version":"1.1","method":"GET","path":"/a,/b"},"response":{"version":"1.1"}})",
       kHTTPHeader,
       std::string(R"(request { version { value: "1.1" } method { value: "GET" } uri: "/a" uri: "/b" )") +
           kDefaultRequestHeaders + R"( } response { version { value: "1.1" } )" + kDefaultResponseHeaders + " }"},
      {R"({"type":"http","request":{"path":[]}})", kHTTPHeader,
       std::string(R"(request { uri: "/" )") + kDefaultRequestHeaders + " } response { " + kDefaultResponseHeaders +
           " }"},
      // Given headers replace the defaults and come sorted by name.
      {R"({"type":"http","request":{"headers":{"X-B":"2","Host":["a.example","b.example"]}},
           "response":{"headers":{"Server":"s"}}})",
       kHTTPHeader,
       R"(request { uri: "/" header { name: "Host" value: "a.example" value: "b.example" }
                    header { name: "X-B" value: "2" } }
          response { header { name: "Server" value: "s" } })"},
      {R"({"type":"http","response":{"status":"404"}})", kHTTPHeader,
       std::string(R"(request { uri: "/" )") + kDefaultRequestHeaders +
           R"( } response { status { code: "404" reason: "OK" } )" + kDefaultResponseHeaders + " }"},
      {R"({"type":"http","response":{"reason":"Not Found"}})", kHTTPHeader,
       std::string(R"(request { uri: "/" )") + kDefaultRequestHeaders +
           R"( } response { status { code: "200" reason: "Not Found" } )" + kDefaultResponseHeaders + " }"},
  };
  for (const auto& c : cases) {
    auto tcp = BuildRecord<TCPConfig>(std::string(R"({"header":)") + c.header + "}");
    ASSERT_TRUE(tcp) << c.header << ": " << tcp.error().Text();
    auto header = HeaderOf(*tcp);
    ASSERT_TRUE(header) << c.header;
    EXPECT_TRUE(EqualsText(*header, c.type, c.want)) << c.header;
  }
}

TEST(TCPSettings, HeaderFailures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "infra/conf: invalid TCP header config > infra/conf: type not found in JSON context"},
      {R"(null)", "infra/conf: invalid TCP header config > infra/conf: type not found in JSON context"},
      {R"({"type":"srtp"})", "infra/conf: invalid TCP header config > infra/conf: unknown config id: srtp"},
      {R"({"type":"http","request":{"headers":{"Host":null}}})",
       "infra/conf: invalid TCP header config > infra/conf: empty HTTP header value: Host"},
      {R"({"type":"http","response":{"headers":{"A":"1","B":null}}})",
       "infra/conf: invalid TCP header config > infra/conf: empty HTTP header value: B"},
      {R"({"type":"http","request":{"path":5}})",
       "infra/conf: invalid TCP header config > infra/conf: Authenticator.request > infra/conf: "
       "AuthenticatorRequest.path > infra/conf/cfgcommon: unknown format of a string list: 5"},
  };
  for (const auto& [header, text] : cases) {
    auto tcp = BuildRecord<TCPConfig>(std::string(R"({"header":)") + header + "}");
    ASSERT_FALSE(tcp) << header;
    EXPECT_EQ(tcp.error().Text(), text) << header;
  }
}

}  // namespace
}  // namespace zerran::infra::conf
