// The DNS application's classic queries go through the engine's routing from the resolver's tag:
// a rule on that inbound tag chooses the outbound that carries them, a blackhole stops them, and a
// redirecting freedom outbound is the only way to the name server when the configured server
// address has nobody listening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine.h"
#include "zerran-core/app/dns/dns.h"
#include "zerran-core/app/dns/loopback_name_server.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRoutedDNSConfig = R"({
  "log": {"loglevel": "warning"},
  "dns": {"servers": [{"address": "127.0.0.1", "port": ${server}}], "tag": "resolver",
          "queryStrategy": "UseIPv4"},
  "routing": {"rules": [{"type": "field", "inboundTag": ["resolver"], "outboundTag": "${outbound}"}]},
  "outbounds": [
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "block", "protocol": "blackhole"},
    {"tag": "to-name-server", "protocol": "freedom", "settings": {"redirect": "127.0.0.1:${name_server}"}}
  ]
})";

struct RoutedCase {
  const char* outbound;
  bool server_is_real;      // else the configured server port has nobody listening
  const char* answer;       // the address looked up, or empty when the lookup must fail
  const char* error;        // part of the failure's text
};

TEST(DNSRoutingTest, QueriesTakeTheOutboundTheResolverTagIsRoutedTo) {
  const RoutedCase cases[] = {
      {"direct", true, "192.0.2.1", ""},
      // The blackhole cuts the link at once, while the query sends or waits: it fails then, not at
      // its deadline.
      {"block", true, "", "closed pipe"},
      // Only the redirect reaches the name server, so an answer proves the query took that outbound.
      {"to-name-server", false, "192.0.2.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outbound);
    app::dns::testing::LoopbackNameServer ns;
    const auto nobody = FreeTcpPort();  // a UDP port nobody listens on, as a rule
    const auto real = ns.Endpoint().port();
    Engine engine(Substitute(kRoutedDNSConfig, {{"server", std::to_string(c.server_is_real ? real : nobody)},
                                                {"outbound", c.outbound},
                                                {"name_server", std::to_string(real)}}));
    ASSERT_TRUE(engine.ok()) << engine.error();
    auto dns = engine.instance().GetFeature<features::dns::Client>();
    ASSERT_NE(dynamic_cast<app::dns::DNS*>(dns.get()), nullptr);

    auto found = dns->LookupIP("www.routed.test");
    if (*c.answer != '\0') {
      ASSERT_TRUE(found) << found.error().Text();
      ASSERT_EQ(found->size(), 1u);
      EXPECT_EQ(found->front().to_string(), c.answer);
      ASSERT_EQ(ns.Seen().size(), 1u);
      EXPECT_EQ(ns.Seen().front().name, "www.routed.test");
    } else {
      ASSERT_FALSE(found);
      EXPECT_THAT(found.error().Text(), HasSubstr(c.error));
      EXPECT_TRUE(ns.Seen().empty());
    }
  }
}

}  // namespace
}  // namespace zerran::testing
