// The whole "routing" section: strategy, rule order, balancers, the legacy form, and the desktop
// template's section built over small geo files with either loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/geodata_files.h"
#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/infra/conf/router.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zerran::testing::ScopedEnv;
using zerran::testing::TempAssetDir;

// Decodes the section and builds it into a fresh message, handing back the first error from either
// step. A test that only checks for failure therefore does not learn which step refused the input.
Result<router::Config> BuildSection(const char* text) {
  RouterConfig section;
  if (auto r = Decode(Json::parse(text), section); !r) return unexpected(r.error());
  router::Config out;
  if (auto r = section.BuildInto(out); !r) return unexpected(r.error());
  return out;
}

TEST(RouterConfig, DomainStrategyTable) {
  // Each strategy is accepted in joined, hyphenated and underscored spelling. Unknown words are
  // not errors: "useip", which the freedom settings understand, means nothing here and gives AsIs
  // like the empty string.
  const std::vector<std::pair<std::string, router::Config::DomainStrategy>> cases = {
      {"AlwaysIP", router::Config::UseIp},          {"always-ip", router::Config::UseIp},
      {"ALWAYS_IP", router::Config::UseIp},         {"IPIfNonMatch", router::Config::IpIfNonMatch},
      {"ip-if-non-match", router::Config::IpIfNonMatch}, {"ip_if_non_match", router::Config::IpIfNonMatch},
      {"IPOnDemand", router::Config::IpOnDemand},   {"ip-on-demand", router::Config::IpOnDemand},
      {"ip_on_demand", router::Config::IpOnDemand}, {"AsIs", router::Config::AsIs},
      {"", router::Config::AsIs},                   {"useip", router::Config::AsIs},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DomainStrategyValue(text), want) << text;

  // The table above calls the conversion directly. This goes through the whole section to cover a
  // key that is absent, not merely empty.
  auto absent = BuildSection(R"({})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->domain_strategy(), router::Config::AsIs);
}

TEST(RouterConfig, LegacySettingsFollowTheRules) {
  // The nested "settings" object is the legacy form. Its rules are appended after the top-level
  // ones, and its strategy is used only if the top level has none. The section's domainMatcher
  // fills in for rules that name no matcher, including the legacy ones.
  auto built = BuildSection(R"({
    "rules": [{"type": "field", "outboundTag": "first", "domain": ["a"]}],
    "domainMatcher": "hybrid",
    "settings": {"domainStrategy": "IPOnDemand",
                 "rules": [{"type": "field", "outboundTag": "second", "domainMatcher": "linear", "domain": ["b"]}]}})");
  ASSERT_TRUE(built) << built.error().Text();
  EXPECT_EQ(built->domain_strategy(), router::Config::IpOnDemand);  // top level absent
  // Must hold before rule(1) is read, since indexing a repeated field past its end is not allowed.
  ASSERT_EQ(built->rule_size(), 2);
  EXPECT_EQ(built->rule(0).tag(), "first");
  EXPECT_EQ(built->rule(0).domain_matcher(), "hybrid");  // the section's default
  EXPECT_EQ(built->rule(1).tag(), "second");
  EXPECT_EQ(built->rule(1).domain_matcher(), "linear");  // its own wins

  // An empty string still counts as present at the top level, so it is converted to AsIs and the
  // nested AlwaysIP is never consulted.
  auto top_wins = BuildSection(R"({"domainStrategy": "", "settings": {"domainStrategy": "AlwaysIP"}})");
  ASSERT_TRUE(top_wins);
  EXPECT_EQ(top_wins->domain_strategy(), router::Config::AsIs);
}

TEST(RouterConfig, Balancers) {
  // The selector may be a list or a single string. Without a strategy the result is "random", and
  // "LeastPing" is stored as "leastPing", so the stored word is not simply the input. Strategy
  // settings are accepted without effect on the checked fields.
  auto built = BuildSection(R"({"balancers": [
      {"tag": "b1", "selector": ["proxy-a", "proxy-b"]},
      {"tag": "b2", "selector": "x", "strategy": {"type": "LeastPing", "settings": {"ignored": 1}}},
      {"tag": "b3", "selector": ["y"], "strategy": {"type": "Random"}}]})");
  ASSERT_TRUE(built) << built.error().Text();
  ASSERT_EQ(built->balancing_rule_size(), 3);
  EXPECT_EQ(built->balancing_rule(0).tag(), "b1");
  EXPECT_THAT(built->balancing_rule(0).outbound_selector(), ElementsAre("proxy-a", "proxy-b"));
  EXPECT_EQ(built->balancing_rule(0).strategy(), "random");
  EXPECT_EQ(built->balancing_rule(1).strategy(), "leastPing");
  EXPECT_EQ(built->balancing_rule(2).strategy(), "random");

  // A missing selector and an empty one give the same error. An unknown strategy fails the build,
  // unlike an unknown domain strategy, which falls back.
  const std::vector<std::pair<const char*, std::string>> failures = {
      {R"({"balancers": [{"selector": ["x"]}]})", "empty balancer tag"},
      {R"({"balancers": [{"tag": "b"}]})", "empty selector list"},
      {R"({"balancers": [{"tag": "b", "selector": []}]})", "empty selector list"},
      {R"({"balancers": [{"tag": "b", "selector": ["x"], "strategy": {"type": "RoundRobin"}}]})",
       "unknown balancing strategy: RoundRobin"},
  };
  for (const auto& [json, text] : failures) {
    auto r = BuildSection(json);
    ASSERT_FALSE(r) << json;
    // Message() is the outermost description alone, while Text() adds the module prefix and the
    // chain of causes.
    EXPECT_EQ(r.error().Message(), text) << json;
  }
}

TEST(RouterConfig, FirstFailureEndsTheBuildAndLeavesTheOutputAlone) {
  RouterConfig section;
  // The second rule fails on its address and the third would fail too, as it has no target. The
  // strategy and the first rule are valid, so an implementation that wrote results as it went
  // would leave traces in the output.
  ASSERT_TRUE(Decode(Json::parse(R"({"domainStrategy": "AlwaysIP", "rules": [
      {"type": "field", "outboundTag": "ok", "domain": ["a"]},
      {"type": "field", "outboundTag": "bad", "ip": ["nonsense"]},
      {"type": "field"}]})"),
                     section));
  router::Config out;
  // A rule placed beforehand shows that a failed build neither clears the output nor appends to
  // it.
  out.add_rule()->set_tag("kept");
  auto r = section.BuildInto(out);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("invalid IP: nonsense"));
  ASSERT_EQ(out.rule_size(), 1);
  EXPECT_EQ(out.rule(0).tag(), "kept");
  // AlwaysIP would appear here as UseIp if the strategy had been written before the rules were
  // known to be good.
  EXPECT_EQ(out.domain_strategy(), router::Config::AsIs);

  EXPECT_FALSE(BuildSection(R"({"rules": {"type": "field"}})"));  // "rules" must be a list
}

TEST(RouterConfig, UnknownGeoLoaderFailsTheBuild) {
  ScopedEnv env("zerran.conf.geoloader", "fastest");
  // No rule needs geo data, yet the build fails, so the loader is created whether or not it will
  // be used.
  auto r = BuildSection(R"({"rules": []})");
  ASSERT_FALSE(r);
  // The comparison is exact, including the space at the end. The rejected name is not part of this
  // message.
  EXPECT_EQ(r.error().Message(), "unable to create geo data loader ");
}

// The desktop template's routing section.
constexpr const char* kDesktopRouting = R"({
  "domainStrategy": "IPIfNonMatch",
  "rules": [
    {"type": "field", "enabled": true, "inboundTag": ["api"], "outboundTag": "api"},
    {"type": "field", "enabled": true, "domain": ["domain:first.example", "domain:second.example"], "outboundTag": "direct"},
    {"type": "field", "enabled": true, "domain": ["geosite:category-ads-all"], "outboundTag": "block"},
    {"type": "field", "enabled": true, "domain": ["geosite:cn"], "outboundTag": "direct"},
    {"type": "field", "enabled": true, "ip": ["geoip:private", "geoip:cn"], "outboundTag": "direct"},
    {"type": "field", "enabled": true, "port": "0-65535", "outboundTag": "proxy"}
  ]})";

// The parameter is the loader name each test puts in the environment, so both loaders meet the
// same expectations.
class DesktopRouting : public ::testing::TestWithParam<std::string> {
 protected:
  // Googletest makes a new fixture for each test and parameter, so geo files written by one test
  // do not carry over to the one that needs them missing.
  TempAssetDir dir_;
};

TEST_P(DesktopRouting, Builds) {
  zerran::testing::WriteDesktopGeoFiles(dir_);
  ScopedEnv loader("zerran.conf.geoloader", GetParam());
  RouterConfig section;
  ASSERT_TRUE(Decode(Json::parse(kDesktopRouting), section));
  auto message = section.Build();
  ASSERT_TRUE(message) << message.error().Text();
  // Build() returns a pointer to the protobuf base class, so the concrete type has to be recovered
  // first. The result keeps ownership, and built is valid only as long as message lives.
  const auto* built = dynamic_cast<const router::Config*>(message->get());
  ASSERT_NE(built, nullptr);

  EXPECT_EQ(built->domain_strategy(), router::Config::IpIfNonMatch);
  ASSERT_EQ(built->rule_size(), 6);
  std::vector<std::string> tags;
  for (const auto& r : built->rule()) tags.push_back(r.tag());
  EXPECT_THAT(tags, ElementsAre("api", "direct", "block", "direct", "direct", "proxy"));

  EXPECT_THAT(built->rule(0).inbound_tag(), ElementsAre("api"));
  ASSERT_EQ(built->rule(1).domain_size(), 2);
  EXPECT_EQ(built->rule(1).domain(1).type(), router::Domain::RootDomain);
  EXPECT_EQ(built->rule(1).domain(1).value(), "second.example");
  // One geosite entry in the JSON expands into all the domains its list has in the small geo
  // files: two here, and three for "geosite:cn" in the next rule.
  ASSERT_EQ(built->rule(2).domain_size(), 2);
  EXPECT_EQ(built->rule(2).domain(0).value(), "ads.example");
  ASSERT_EQ(built->rule(3).domain_size(), 3);
  EXPECT_EQ(built->rule(3).domain(2).type(), router::Domain::Regex);
  // Geoip names are not merged as domains are: each keeps its own group, in the order written,
  // with the country code in upper case.
  ASSERT_EQ(built->rule(4).geoip_size(), 2);
  EXPECT_EQ(built->rule(4).geoip(0).country_code(), "PRIVATE");
  EXPECT_EQ(built->rule(4).geoip(0).cidr_size(), 3);
  EXPECT_EQ(built->rule(4).geoip(1).country_code(), "CN");
  EXPECT_EQ(built->rule(4).geoip(1).cidr_size(), 2);
  ASSERT_EQ(built->rule(5).port_list().range_size(), 1);
  EXPECT_EQ(built->rule(5).port_list().range(0).to(), 65535u);
}

// Needs both loaders within one test to compare them, so it loops instead of using the
// parameterised fixture. Comparing the serialized bytes covers fields that the detailed test does
// not look at.
TEST(DesktopRoutingLoaders, GiveTheSameConfig) {
  TempAssetDir dir;
  zerran::testing::WriteDesktopGeoFiles(dir);
  std::vector<std::string> built;
  for (const char* name : {"standard", "memconservative"}) {
    ScopedEnv loader("zerran.conf.geoloader", name);
    auto config = BuildSection(kDesktopRouting);
    ASSERT_TRUE(config) << name << ": " << config.error().Text();
    built.push_back(config->SerializeAsString());
  }
  EXPECT_EQ(built[0], built[1]);
}

// Writes no geo files on purpose. The first two rules need none and pass, so the error names the
// third rule's list and not "geosite:cn", which comes later.
TEST_P(DesktopRouting, MissingDataFileFailsTheFirstRuleNamingIt) {
  ScopedEnv loader("zerran.conf.geoloader", GetParam());
  auto r = BuildSection(kDesktopRouting);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid field rule");
  EXPECT_THAT(r.error().Text(), HasSubstr("failed to parse domain rule: geosite:category-ads-all"));
  EXPECT_THAT(r.error().Text(), HasSubstr("failed to load geosite: category-ads-all"));
}

// Runs the two TEST_P bodies once per loader, four tests in all. A loader added here is held to
// both.
INSTANTIATE_TEST_SUITE_P(Loaders, DesktopRouting, ::testing::Values("standard", "memconservative"));

}  // namespace
}  // namespace zerran::infra::conf
