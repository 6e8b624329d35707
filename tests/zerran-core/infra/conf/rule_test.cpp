// One rule object at a time: every key's result and every failure's wrapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/geodata_files.h"
#include "zerran-core/infra/conf/rule.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
namespace net = ::zerran::core::common::net;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parses one rule with a default context, so a geo lookup gets nothing prepared by the caller.
Result<router::RoutingRule> Parse(const char* text) {
  return ParseRule(common::Context{}, Json::parse(text));
}

TEST(ParseRule, EveryKey) {
  // Sets both targets and both domain keys to show how they combine. "domain" gives two entries,
  // then the string "keyword:c,d" is split at the comma into two more, four in total. An entry
  // without a prefix, such as "d", becomes a Plain match. The type is accepted in any case.
  auto rule = Parse(R"({
    "type": "Field", "outboundTag": "direct", "balancerTag": "group", "domainMatcher": "mph",
    "domain": ["domain:a.com", "full:b.com"], "domains": "keyword:c,d",
    "ip": ["10.0.0.0/8"], "source": ["::1"], "port": "53,443,1000-2000", "sourcePort": 8080,
    "network": "tcp,udp", "user": ["a@x", "b@x"], "inboundTag": ["socks", "http"],
    "protocol": ["tls", "http"], "attrs": "attrs[':method'] == 'GET'", "enabled": true})");
  ASSERT_TRUE(rule) << rule.error().Text();
  // The two tags share a oneof, so only one can be stored and the balancer tag is lost when both
  // are given.
  EXPECT_EQ(rule->target_tag_case(), router::RoutingRule::kTag);  // the outbound tag wins
  EXPECT_EQ(rule->tag(), "direct");
  EXPECT_EQ(rule->domain_matcher(), "mph");
  ASSERT_EQ(rule->domain_size(), 4);
  EXPECT_EQ(rule->domain(0).type(), router::Domain::RootDomain);
  EXPECT_EQ(rule->domain(1).type(), router::Domain::Full);
  EXPECT_EQ(rule->domain(2).value(), "c");  // "domains" follow "domain"
  EXPECT_EQ(rule->domain(3).type(), router::Domain::Plain);
  ASSERT_EQ(rule->geoip_size(), 1);
  // Addresses written out directly are kept in a geoip group with an empty country code.
  EXPECT_EQ(rule->geoip(0).country_code(), "");
  EXPECT_EQ(rule->geoip(0).cidr(0).prefix(), 8u);
  ASSERT_EQ(rule->source_geoip_size(), 1);
  // A bare address gets the full prefix length, 128 bits for IPv6, so it matches that single host.
  EXPECT_EQ(rule->source_geoip(0).cidr(0).prefix(), 128u);
  ASSERT_EQ(rule->port_list().range_size(), 3);
  // The comma list gives one range per item: 53, 443 and then 1000 to 2000, hence index 2.
  EXPECT_EQ(rule->port_list().range(2).from(), 1000u);
  EXPECT_EQ(rule->port_list().range(2).to(), 2000u);
  ASSERT_EQ(rule->source_port_list().range_size(), 1);
  EXPECT_EQ(rule->source_port_list().range(0).from(), 8080u);
  EXPECT_THAT(rule->networks(), ElementsAre(net::TCP, net::UDP));
  EXPECT_THAT(rule->user_email(), ElementsAre("a@x", "b@x"));
  EXPECT_THAT(rule->inbound_tag(), ElementsAre("socks", "http"));
  EXPECT_THAT(rule->protocol(), ElementsAre("tls", "http"));
  EXPECT_EQ(rule->attributes(), "attrs[':method'] == 'GET'");
  // The older fields stay unset.
  EXPECT_EQ(rule->cidr_size(), 0);
  // These are message fields, so presence can be tested directly. The ports and networks go into
  // port_list and networks instead.
  EXPECT_FALSE(rule->has_port_range());
  EXPECT_FALSE(rule->has_network_list());
  EXPECT_EQ(rule->source_cidr_size(), 0);
}

TEST(ParseRule, TargetsAndOptionalKeys) {
  auto balanced = Parse(R"({"type": "field", "balancerTag": "group", "inboundTag": "api"})");
  ASSERT_TRUE(balanced) << balanced.error().Text();
  EXPECT_EQ(balanced->balancing_tag(), "group");
  EXPECT_EQ(balanced->domain_matcher(), "");
  EXPECT_FALSE(balanced->has_port_list());
  EXPECT_EQ(balanced->geoip_size(), 0);
  EXPECT_EQ(balanced->networks_size(), 0);
  EXPECT_EQ(balanced->attributes(), "");

  auto all_ports = Parse(R"({"type": "field", "outboundTag": "proxy", "port": "0-65535"})");
  ASSERT_TRUE(all_ports);
  ASSERT_EQ(all_ports->port_list().range_size(), 1);
  EXPECT_EQ(all_ports->port_list().range(0).from(), 0u);
  EXPECT_EQ(all_ports->port_list().range(0).to(), 65535u);

  // A lone 0 is a special case: the list is present but holds no range, which differs from an
  // absent port, where the list itself is missing. As the lower end of "0-65535" the same 0 is
  // kept.
  auto port_zero = Parse(R"({"type": "field", "outboundTag": "proxy", "port": 0})");
  ASSERT_TRUE(port_zero);
  EXPECT_TRUE(port_zero->has_port_list());
  EXPECT_EQ(port_zero->port_list().range_size(), 0);
}

TEST(ParseRule, Failures) {
  // top must equal the outermost message, while inner may occur anywhere in the full text. An
  // empty inner matches every text, so those rows check only the top.
  struct Case {
    const char* json;
    std::string top;
    std::string inner;  // somewhere below
  };
  // The outer message shows how far parsing got. A wrong or missing type is reported by itself, a
  // value that cannot be decoded gives "invalid router rule", and a problem in a field rule gives
  // "invalid field rule" with the cause below it. Empty tags count as absent ones, and
  // "dotless:a.b" fails because its value contains a dot.
  const std::vector<Case> cases = {
      {R"({"outboundTag": "x"})", "unknown router rule type: ", ""},
      {R"({"type": "chinaip", "outboundTag": "x"})", "unknown router rule type: chinaip", ""},
      {R"({"type": 1})", "invalid router rule", "cannot read"},
      {R"([1])", "invalid router rule", "cannot read"},
      {R"({"type": "field"})", "invalid field rule", "neither outboundTag nor balancerTag is specified in routing rule"},
      {R"({"type": "field", "outboundTag": "", "balancerTag": ""})", "invalid field rule",
       "neither outboundTag nor balancerTag is specified in routing rule"},
      {R"({"type": "field", "outboundTag": "x", "port": "abc"})", "invalid field rule", "invalid port"},
      {R"({"type": "field", "outboundTag": "x", "domain": [1]})", "invalid field rule", "unknown format of a string list"},
      {R"({"type": "field", "outboundTag": "x", "domain": ["full:"]})", "invalid field rule",
       "failed to parse domain rule: full: > infra/conf: empty full domain type of rule: full:"},
      {R"({"type": "field", "outboundTag": "x", "domains": ["ok", "dotless:a.b"]})", "invalid field rule",
       "failed to parse domain rule: dotless:a.b"},
      {R"({"type": "field", "outboundTag": "x", "ip": ["example.com"]})", "invalid field rule",
       "invalid IP: example.com"},
      {R"({"type": "field", "outboundTag": "x", "source": ["geoip:"]})", "invalid field rule", "empty country name in rule"},
  };
  for (const auto& c : cases) {
    auto rule = Parse(c.json);
    ASSERT_FALSE(rule) << c.json;
    EXPECT_EQ(rule.error().Message(), c.top) << c.json << ": " << rule.error().Text();
    EXPECT_THAT(rule.error().Text(), HasSubstr(c.inner)) << c.json;
  }
}

}  // namespace
}  // namespace zerran::infra::conf
