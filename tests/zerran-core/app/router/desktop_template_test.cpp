// The desktop program's engine template, built as the engine builds it, routing a few requests;
// and the router made by the engine from its record.
#include <gtest/gtest.h>

#include "desktop_routing.h"
#include "router_support.h"
#include "support/geodata_files.h"
#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/outbound/manager.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"

namespace zerran::app::router {
namespace {

using namespace testing;

// The routing record of the template, with small geo data files.
pb::Config DesktopRouting() {
  zerran::testing::TempAssetDir assets;
  zerran::testing::WriteDesktopGeoFiles(assets);
  return DesktopTemplateRouting();
}

TEST(DesktopTemplateRouting, Decisions) {
  auto dns = std::make_shared<FakeDNS>();
  dns->answers["resolves-to-cn.test"] = {"1.0.1.9"};
  Router router;
  auto init = router.Init(DesktopRouting(), dns, std::make_shared<proxyman::outbound::Manager>());
  ASSERT_TRUE(init) << init.error().Text();

  const std::pair<Request, const char*> cases[] = {
      {{.target = TCP("127.0.0.1", 10096), .inbound_tag = "api"}, "api"},
      {{.target = TCP("www.example.com")}, "direct"},     // domain:example.com
      {{.target = TCP("track.example.net")}, "direct"},   // domain:example.net comes before the ads list
      {{.target = TCP("img.ads.example")}, "block"},      // geosite:category-ads-all
      {{.target = TCP("shop.example.cn")}, "direct"},     // geosite:cn, domain
      {{.target = TCP("www.baidu.com")}, "direct"},       // geosite:cn, keyword
      {{.target = TCP("cdn7.example.com.cn")}, "proxy"},  // the expression is anchored at both ends
      {{.target = TCP("10.1.2.3", 80)}, "direct"},        // geoip:private
      {{.target = TCP("fc00::5")}, "direct"},
      {{.target = TCP("1.0.1.200")}, "direct"},  // geoip:cn
      {{.target = TCP("8.8.8.8", 53)}, "proxy"},
      {{.target = TCP("www.other.org")}, "proxy"},
      // The last rule takes every port, so IPIfNonMatch never gets to resolve a name.
      {{.target = TCP("resolves-to-cn.test")}, "proxy"},
  };
  for (const auto& [request, want] : cases) {
    auto route = router.PickRoute(*MakeContext(request));
    ASSERT_TRUE(route) << request.target.String() << ": " << route.error().Text();
    EXPECT_EQ((*route)->GetOutboundTag(), want) << request.target.String();
  }
  EXPECT_EQ(dns->lookups, 0);
}

// The engine makes the router from its record once it has an outbound manager (and its default
// resolver); a rule that cannot be built stops the engine's creation.
TEST(RouterInEngine, RegisteredAndWired) {
  auto config_with = [](const pb::Config& routing) {
    core::Config c;
    *c.add_app() = common::serial::ToTypedMessage(routing);
    *c.add_app() = common::serial::ToTypedMessage(::zerran::core::app::proxyman::OutboundConfig());
    return c;
  };

  pb::Config good;
  auto* rule = good.add_rule();
  rule->set_tag("api");
  rule->add_inbound_tag("api");
  auto inst = core::Instance::New(config_with(good));
  ASSERT_TRUE(inst) << inst.error().Text();
  auto router = (*inst)->GetFeature<features::routing::Router>();
  ASSERT_NE(dynamic_cast<Router*>(router.get()), nullptr);
  auto route = router->PickRoute(*MakeContext({.target = TCP("x.test"), .inbound_tag = "api"}));
  ASSERT_TRUE(route) << route.error().Text();
  EXPECT_EQ((*route)->GetOutboundTag(), "api");

  pb::Config bad;
  bad.add_rule()->set_tag("proxy");
  auto failed = core::Instance::New(config_with(bad));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("this rule has no effective fields"), std::string::npos) << failed.error().Text();
}

}  // namespace
}  // namespace zerran::app::router
