// The desktop program's engine template, built as the engine builds it, routing a few requests;
// and the router made by the engine from its record.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "router_support.h"
#include "support/geodata_files.h"
#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/proxyman/outbound/manager.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/infra/conf/config.h"

namespace zerran::app::router {
namespace {

using namespace testing;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The routing record of the template, filled in as the desktop program does.
pb::Config DesktopRouting() {
  zerran::testing::TempAssetDir assets;
  zerran::testing::WriteDesktopGeoFiles(assets);
  std::string text = ReadFile(std::string(ZERRAN_SOURCE_DIR) + "/tests/testdata/desktop-template.json");
  text.replace(text.find("__ADDRESS__"), 11, "203.0.113.10");
  text.replace(text.find("__ID__"), 6, "b831381d-6324-4d53-ad4f-8cda48b30811");
  auto doc = infra::conf::DecodeJSONConfig(text);
  EXPECT_TRUE(doc) << doc.error().Text();
  auto built = doc->Build();
  EXPECT_TRUE(built) << built.error().Text();
  pb::Config routing;
  for (const auto& app : built->app()) {
    if (app.type() == pb::Config::descriptor()->full_name()) {
      EXPECT_TRUE(routing.ParseFromString(app.value()));
    }
  }
  EXPECT_EQ(routing.rule_size(), 6);
  return routing;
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
