// Route selection: rule order, domain strategies with a counting resolver, balancers, and build
// failures of the whole router.
#include <set>

#include <gtest/gtest.h>

#include "router_support.h"
#include "support/capture_log.h"
#include "zerran-core/app/proxyman/outbound/manager.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/link.h"

namespace zerran::app::router {
namespace {

using namespace testing;

// Routes requests with a router built from rules and a strategy, over a counting resolver.
class RouterTest : public ::testing::Test {
 protected:
  // Rules are appended to config_, so balancers a test added beforehand are kept, and a second
  // call would add to the first call's rules. Anything the router should see, such as a replaced
  // dns_, must be in place before this call, because Init receives it here. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void Build(pb::Config::DomainStrategy strategy, std::vector<pb::RoutingRule> rules) {
    config_.set_domain_strategy(strategy);
    for (auto& r : rules) *config_.add_rule() = std::move(r);
    auto r = router_.Init(config_, dns_, ohm_);
    ASSERT_TRUE(r) << r.error().Text();
  }

  // The tag, or "<no clue>" / "<error: text>".
  std::string Pick(const Request& request) {
    auto ctx = MakeContext(request);
    auto route = router_.PickRoute(*ctx);
    if (!route) {
      // A missing decision is told apart from a real failure by its error code, so a rule that
      // matched but could not deliver a tag shows its text.
      return common::errors::Is(route.error(), common::errors::Errc::no_clue) ? "<no clue>"
                                                                               : "<error: " + route.error().Text() + ">";
    }
    return (*route)->GetOutboundTag();
  }

  // Requests carry the inbound tag "http" unless told otherwise, so a rule for another inbound
  // stays out of the way by default.
  static pb::RoutingRule InboundRule(const std::string& inbound, const std::string& tag) {
    auto r = ToTag(tag);
    r.add_inbound_tag(inbound);
    return r;
  }
  // RootDomain covers names below the domain too: a rule for example.com takes a.example.com.
  static pb::RoutingRule DomainRule(const std::string& domain, const std::string& tag) {
    auto r = ToTag(tag);
    *r.add_domain() = Dom(pb::Domain::RootDomain, domain);
    return r;
  }
  static pb::RoutingRule IPRule(pb::GeoIP geo, const std::string& tag) {
    auto r = ToTag(tag);
    *r.add_geoip() = std::move(geo);
    return r;
  }

  pb::Config config_;
  std::shared_ptr<FakeDNS> dns_ = std::make_shared<FakeDNS>();
  // A real manager that starts without handlers. Routing by a plain tag does not need the outbound
  // to exist, so only the balancer test registers some.
  std::shared_ptr<features::outbound::Manager> ohm_ = std::make_shared<proxyman::outbound::Manager>();
  Router router_;
};

TEST_F(RouterTest, FirstMatchingRuleWins) {
  Build(pb::Config::AsIs, {InboundRule("api", "api"), DomainRule("example.com", "direct"),
                           DomainRule("www.example.com", "block"), IPRule(Geo("", {"10.0.0.0/8"}), "direct")});
  EXPECT_EQ(Pick({.target = TCP("www.example.com"), .inbound_tag = "api"}), "api");
  EXPECT_EQ(Pick({.target = TCP("www.example.com")}), "direct");
  EXPECT_EQ(Pick({.target = TCP("10.1.1.1")}), "direct");
  EXPECT_EQ(Pick({.target = TCP("other.org")}), "<no clue>");
  // The other.org request went past the IP rule without a match, and under AsIs even that must not
  // cause a lookup.
  EXPECT_EQ(dns_->lookups, 0);
}

TEST_F(RouterTest, NoRuleGivesTheSharedNoClueError) {
  Build(pb::Config::AsIs, {InboundRule("api", "api")});
  auto ctx = MakeContext({.target = TCP("example.com")});
  auto route = router_.PickRoute(*ctx);
  ASSERT_FALSE(route);
  // Compared with the shared error and then with the literal wording, so a change to the shared
  // text is noticed as well.
  EXPECT_EQ(route.error().Text(), features::routing::ErrNoClue().Text());
  EXPECT_EQ(route.error().Text(), "not enough information for making a decision");
}

TEST_F(RouterTest, IpIfNonMatchResolvesOnceAfterACompleteMiss) {
  dns_->answers["intranet.test"] = {"10.2.3.4"};
  Build(pb::Config::IpIfNonMatch,
        {DomainRule("example.com", "direct"), IPRule(Geo("", {"10.0.0.0/8"}), "direct-ip"),
         IPRule(Geo("", {"192.0.2.0/24"}), "other-ip")});

  // Pick returns just the tag, so the route is fetched directly here to inspect the addresses it
  // carries.
  auto ctx = MakeContext({.target = TCP("intranet.test")});
  auto route = router_.PickRoute(*ctx);
  ASSERT_TRUE(route) << route.error().Text();
  EXPECT_EQ((*route)->GetOutboundTag(), "direct-ip");
  EXPECT_EQ(dns_->lookups, 1);
  // The route answers through the view it was decided on: the resolved one.
  const auto& view = dynamic_cast<const Route&>(**route);
  EXPECT_EQ(view.GetTargetIPs(), (std::vector<net::IP>{{10, 2, 3, 4}}));
  EXPECT_EQ(view.GetTargetDomain(), "intranet.test");

  // A domain rule hit needs no resolution.
  EXPECT_EQ(Pick({.target = TCP("a.example.com")}), "direct");
  // Still the total from the first request: a.example.com matched in the first pass, so no second
  // pass was needed.
  EXPECT_EQ(dns_->lookups, 1);
}

TEST_F(RouterTest, IpIfNonMatchSkipsResolutionWhenItCannotHelp) {
  dns_->answers["intranet.test"] = {"10.2.3.4"};
  Build(pb::Config::IpIfNonMatch, {IPRule(Geo("", {"10.0.0.0/8"}), "direct")});
  EXPECT_EQ(Pick({.target = TCP("192.0.2.1")}), "<no clue>");  // already an IP
  EXPECT_EQ(Pick({.target = TCP("intranet.test"), .skip_dns = true}), "<no clue>");
  EXPECT_EQ(dns_->lookups, 0);
}

// Both IP rules are tried again after the failed lookup. The count of one shows that the failure
// is remembered for the request instead of each rule asking again.
TEST_F(RouterTest, FailedResolutionMatchesNoIPRuleAndIsNotRepeated) {
  // Created before the pick so that it is in place when the failed lookup is logged.
  zerran::testing::CaptureLog log;
  // The reverse rule would take any address at all; with none it takes nothing.
  Build(pb::Config::IpIfNonMatch, {IPRule(Geo("", {"10.0.0.0/8"}), "a"), IPRule(Geo("", {"0.0.0.0/0"}, true), "b")});
  EXPECT_EQ(Pick({.target = TCP("unknown.test")}), "<no clue>");
  EXPECT_EQ(dns_->lookups, 1);
  EXPECT_TRUE(log.Contains("resolve ip for unknown.test")) << ::testing::PrintToString(log.Lines());
}

// The lookup is delayed until an IP rule needs it. For direct.test the domain rule matches first
// and the count stays 0; site.test misses that rule, reaches the IP rule, and is resolved there to
// 2001:db8::5.
TEST_F(RouterTest, IpOnDemandResolvesWhenAnIPRuleIsReached) {
  dns_->answers["site.test"] = {"2001:db8::5"};
  Build(pb::Config::IpOnDemand, {DomainRule("direct.test", "direct"), IPRule(Geo("", {"2001:db8::/32"}), "v6")});
  EXPECT_EQ(Pick({.target = TCP("direct.test")}), "direct");
  EXPECT_EQ(dns_->lookups, 0);
  EXPECT_EQ(Pick({.target = TCP("site.test")}), "v6");
  EXPECT_EQ(dns_->lookups, 1);
  EXPECT_EQ(Pick({.target = TCP("site.test"), .skip_dns = true}), "<no clue>");
  // The total is unchanged because the last request set skip_dns, which holds under this strategy
  // too.
  EXPECT_EQ(dns_->lookups, 1);
}

TEST_F(RouterTest, AsIsAndUseIpNeverResolve) {
  dns_->answers["intranet.test"] = {"10.2.3.4"};
  for (auto strategy : {pb::Config::AsIs, pb::Config::UseIp}) {
    // A separate router and configuration for each strategy, since the fixture's Build would pile
    // the rules up in one configuration.
    Router r;
    pb::Config c;
    c.set_domain_strategy(strategy);
    *c.add_rule() = IPRule(Geo("", {"10.0.0.0/8"}), "direct");
    ASSERT_TRUE(r.Init(c, dns_, ohm_));
    // The temporary context lives until the end of this full expression, which is long enough
    // because the result is only tested for failure inside it.
    EXPECT_FALSE(r.PickRoute(*MakeContext({.target = TCP("intranet.test")})));
  }
  EXPECT_EQ(dns_->lookups, 0);
}

// The enabled address families decide which lookup method is called: IPv4 alone gives "ipv4", IPv6
// alone gives "ipv6", and both give "ip".
TEST_F(RouterTest, ResolverOptionChoosesTheFamilyAndTurnsFakeAnswersOff) {
  auto dns = std::make_shared<FakeDNSWithOption>();
  dns->answers["v4.test"] = {"10.0.0.1"};
  // Swapped before Build so that Init gets this resolver; the local pointer keeps the derived type
  // for access to its option.
  dns_ = dns;
  Build(pb::Config::IpIfNonMatch, {IPRule(Geo("", {"10.0.0.0/8"}), "direct")});

  const std::pair<std::pair<bool, bool>, const char*> cases[] = {
      {{true, false}, "ipv4"}, {{false, true}, "ipv6"}, {{true, true}, "ip"}};
  for (const auto& [families, want] : cases) {
    // The whole option is set again for each case, because the previous pick turned FakeEnable off
    // in this same object.
    dns->option = {.IPv4Enable = families.first, .IPv6Enable = families.second, .FakeEnable = true};
    dns->calls.clear();
    (void)Pick({.target = TCP("v4.test")});
    // Comparing the full list also proves that there was exactly one lookup per pick.
    EXPECT_EQ(dns->calls, (std::vector<std::string>{want}));
    EXPECT_FALSE(dns->option.FakeEnable);
  }
}

TEST_F(RouterTest, BalancerPicksAmongSelectedOutbounds) {
  // The balancer needs only the tag from a handler, so the other overrides do nothing and report
  // success.
  struct Tagged final : features::outbound::Handler {
    explicit Tagged(std::string t) : tag(std::move(t)) {}
    Result<void> Start() override { return {}; }
    Result<void> Close() override { return {}; }
    std::string Tag() const override { return tag; }
    // The co_return makes this a coroutine that finishes at once; without it the function would
    // have no value to return.
    boost::asio::awaitable<void> Dispatch(common::Context, transport::Link) override { co_return; }
    std::string tag;
  };
  // Two tags share the prefix "px-" and one does not, so a selector that ignored its prefix would
  // let "direct" into the result.
  for (const char* t : {"px-a", "px-b", "direct"}) ASSERT_TRUE(ohm_->AddHandler({}, std::make_shared<Tagged>(t)));

  // Balancers go into the configuration before Build, since Init links rules to them by tag.
  auto* b = config_.add_balancing_rule();
  b->set_tag("pool");
  b->add_outbound_selector("px-");
  b->set_strategy("random");
  auto* none = config_.add_balancing_rule();
  none->set_tag("empty");
  // No handler has this prefix. Init still accepts the balancer, and the problem appears only when
  // a request is routed to it.
  none->add_outbound_selector("zz-");
  auto to_pool = InboundRule("http", "");
  to_pool.set_balancing_tag("pool");
  auto to_empty = InboundRule("socks", "");
  to_empty.set_balancing_tag("empty");
  Build(pb::Config::AsIs, {to_pool, to_empty});

  std::set<std::string> seen;
  // The strategy is random, so the loop repeats until both tags were seen, with 200 tries as the
  // bound. If the choice is even, missing one of the two throughout has a chance of 2 in 2^200.
  for (int i = 0; i < 200 && seen.size() < 2; ++i) seen.insert(Pick({.target = TCP("x.test")}));
  EXPECT_EQ(seen, (std::set<std::string>{"px-a", "px-b"}));
  // The rule did match, so the request ends with the balancer's own error and not with "<no
  // clue>".
  EXPECT_EQ(Pick({.target = TCP("x.test"), .inbound_tag = "socks"}), "<error: app/router: no available outbounds selected>");
}

TEST(RouterBalancer, NeedsAManagerThatSelects) {
  // Implements the manager interface but not the selecting one, which is the ability a balancer
  // asks for.
  struct NoSelect final : features::PassiveFeature<features::outbound::Manager> {
    std::shared_ptr<features::outbound::Handler> GetHandler(const std::string&) override { return nullptr; }
    std::shared_ptr<features::outbound::Handler> GetDefaultHandler() override { return nullptr; }
    Result<void> AddHandler(const common::Context&, std::shared_ptr<features::outbound::Handler>) override { return {}; }
    Result<void> RemoveHandler(const common::Context&, const std::string&) override { return {}; }
  };
  pb::Config c;
  auto* b = c.add_balancing_rule();
  b->set_tag("pool");
  b->add_outbound_selector("px-");
  auto* rule = c.add_rule();
  rule->set_balancing_tag("pool");
  rule->add_inbound_tag("http");
  Router r;
  // Init succeeds with this manager; the missing ability is reported on the first pick that
  // reaches the balancer.
  ASSERT_TRUE(r.Init(c, std::make_shared<FakeDNS>(), std::make_shared<NoSelect>()));
  auto route = r.PickRoute(*MakeContext({.target = TCP("x.test")}));
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().Text(), "app/router: outbound.Manager is not a HandlerSelector");
}

// Each case holds a configuration with one fault and the exact error text that Init must return
// for it.
TEST(RouterInit, FailuresStopTheWholeRouter) {
  struct Failure {
    const char* name;
    pb::Config config;
    const char* want;
  };
  std::vector<Failure> cases;
  {
    pb::Config c;
    // The first rule is complete, so the case shows that one bad rule later in the list is enough
    // to fail Init.
    c.add_rule()->add_inbound_tag("api");
    c.mutable_rule(0)->set_tag("api");
    *c.add_rule() = ToTag("proxy");
    cases.push_back({"rule with only a target", c, "app/router: this rule has no effective fields"});
  }
  {
    pb::Config c;
    auto* rule = c.add_rule();
    // No balancing rule is declared in this configuration, so the tag cannot be found while the
    // rules are built.
    rule->set_balancing_tag("missing");
    rule->add_inbound_tag("http");
    cases.push_back({"unknown balancer", c, "app/router: balancer missing not found"});
  }
  {
    pb::Config c;
    auto* b = c.add_balancing_rule();
    b->set_tag("fast");
    b->add_outbound_selector("px-");
    // Tag and selector are filled in properly, which leaves the strategy as the only reason to
    // fail.
    b->set_strategy("leastPing");
    cases.push_back({"least-ping strategy", c,
                     "app/router: balancer fast: the leastPing strategy needs the observatory, which this build "
                     "does not have"});
  }
  for (const auto& c : cases) {
    // A new router per case, so nothing left from one failed Init can affect the next.
    Router r;
    auto built = r.Init(c.config, std::make_shared<FakeDNS>(), std::make_shared<proxyman::outbound::Manager>());
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().Text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zerran::app::router
