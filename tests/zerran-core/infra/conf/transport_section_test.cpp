// The document's deprecated "transport" section and how it fills stream objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_support.h"
#include "zerran-core/transport/config.pb.h"

namespace zerran::infra::conf {
namespace {

using testing::EqualsText;
using testing::Unpack;

TransportConfig ReadTransport(std::string_view json) {
  TransportConfig t;
  auto r = Decode(Json::parse(json), t);
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  return t;
}

TEST(TransportSection, BuildsOneEntryPerPresentNetwork) {
  auto built = ReadTransport(R"({"wsSettings":{"path":"/w"},"tcpSettings":{},"grpcSettings":{"serviceName":"g"},
                                 "dsSettings":{"path":"/s"}})")
                   .Build();
  ASSERT_TRUE(built) << built.error().Text();
  std::vector<std::string> names;
  for (const auto& t : (*built)->transport_settings()) names.push_back(t.protocol_name());
  EXPECT_EQ(names, (std::vector<std::string>{"tcp", "websocket", "domainsocket", "gun"}));
  auto ws = Unpack((*built)->transport_settings(1).settings());
  ASSERT_TRUE(ws);
  EXPECT_TRUE(EqualsText(*ws, "zerran.core.transport.internet.websocket.Config", R"(path: "/w")"));

  auto empty = ReadTransport("{}").Build();
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->transport_settings_size(), 0);
}

TEST(TransportSection, FailureNamesTheNetwork) {
  auto built = ReadTransport(R"({"kcpSettings":{"tti":1}})").Build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().Text(), "infra/conf: Failed to build mKCP config. > infra/conf: invalid mKCP TTI: 1");
}

TEST(TransportSection, FillsOnlyAbsentTCPKCPWebSocketHTTPAndDomainSocket) {
  const TransportConfig transport = ReadTransport(R"({
      "tcpSettings":{"acceptProxyProtocol":true}, "kcpSettings":{"mtu":1000}, "wsSettings":{"path":"/global"},
      "httpSettings":{"path":"/h2"}, "dsSettings":{"path":"/ds"}, "quicSettings":{}, "gunSettings":{},
      "grpcSettings":{}})");
  StreamConfig stream;
  ASSERT_TRUE(Decode(Json::parse(R"({"network":"ws","wsSettings":{"path":"/own"}})"), stream));
  stream.FillAbsentFrom(transport);

  auto built = stream.Build();
  ASSERT_TRUE(built) << built.error().Text();
  std::vector<std::string> names;
  for (const auto& t : (*built)->transport_settings()) names.push_back(t.protocol_name());
  EXPECT_EQ(names, (std::vector<std::string>{"tcp", "mkcp", "websocket", "http", "domainsocket"}));
  auto ws = Unpack((*built)->transport_settings(2).settings());
  ASSERT_TRUE(ws);
  EXPECT_TRUE(EqualsText(*ws, "zerran.core.transport.internet.websocket.Config", R"(path: "/own")"));
  auto tcp = Unpack((*built)->transport_settings(0).settings());
  ASSERT_TRUE(tcp);
  EXPECT_TRUE(EqualsText(*tcp, "zerran.core.transport.internet.tcp.Config", "accept_proxy_protocol: true"));
}

}  // namespace
}  // namespace zerran::infra::conf
