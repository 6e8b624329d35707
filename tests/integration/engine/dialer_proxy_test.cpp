// An outbound whose transport dials through another outbound of the same engine: the dial goes
// through that engine's own dispatcher, in two engines at once, each through its own.
#include <gtest/gtest.h>

#include "support/engine.h"
#include "zerran-core/features/stats/stats.h"

namespace zerran::testing {
namespace {

constexpr const char* kConfig = R"({
  "log": {"loglevel": "warning"},
  "stats": {},
  "policy": {"system": {"statsOutboundDownlink": true}},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http"}],
  "outbounds": [
    {"tag": "out", "protocol": "freedom", "proxySettings": {"tag": "${relay}", "transportLayer": true}},
    {"tag": "${relay}", "protocol": "freedom"}
  ]
})";

std::int64_t Downlink(Engine& engine, const std::string& tag) {
  auto stats = engine.instance().GetFeature<features::stats::Manager>();
  auto counter = stats ? stats->GetCounter("outbound>>>" + tag + ">>>traffic>>>downlink") : nullptr;
  return counter ? counter->Value() : -1;
}

TEST(DialerProxyTest, TransportDialsThroughItsOwnEnginesOutbound) {
  Servers servers;
  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/relayed";
  const auto first_port = FreeTcpPort();
  Engine first(Substitute(kConfig, {{"port", std::to_string(first_port)}, {"relay", "relay-one"}}));
  ASSERT_TRUE(first.ok()) << first.error();
  const auto second_port = FreeTcpPort();
  Engine second(Substitute(kConfig, {{"port", std::to_string(second_port)}, {"relay", "relay-two"}}));
  ASSERT_TRUE(second.ok()) << second.error();

  for (auto port : {first_port, second_port}) {
    const auto r = RunCommand({"curl", "-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(port), origin});
    EXPECT_EQ(r.status, 0) << port;
    EXPECT_EQ(r.out, "hello from /relayed") << port;
  }
  // Each answer came back through the relay outbound of the engine that was asked.
  EXPECT_GT(Downlink(first, "relay-one"), 0);
  EXPECT_GT(Downlink(second, "relay-two"), 0);
  EXPECT_EQ(Downlink(first, "relay-two"), -1);
}

}  // namespace
}  // namespace zerran::testing
