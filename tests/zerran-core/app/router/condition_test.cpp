// Rule conditions through BuildCondition, each on requests seen through session records.
#include <functional>

#include <gtest/gtest.h>

#include "router_support.h"
#include "zerran-core/app/router/rule.h"

namespace zerran::app::router {
namespace {

using namespace testing;

// One request and the answer the built condition must give for it.
struct Probe {
  Request request;
  bool want;
};

struct Case {
  const char* name;
  // Receives a rule that already carries an outbound tag and adds only the fields under test.
  // std::function lets lambdas, each of its own type, share one array.
  std::function<void(pb::RoutingRule&)> fill;
  // All probes of a case are applied in order to the same built condition, so an answer must not
  // depend on the requests that came before.
  std::vector<Probe> probes;
};

// The host may be a domain or an IP text of either family. Cases that do not care about the port
// get 443.
Request To(const std::string& host, net::Port port = 443) { return {.target = TCP(host, port)}; }
Request WithProtocol(const char* protocol) { return {.target = TCP("1.1.1.1"), .protocol = protocol}; }
Request FromSource(const std::string& ip, net::Port port) {
  return {.target = TCP("1.1.1.1"), .source = TCP(ip, port)};
}
// The optional separates a request with no attributes at all (nullopt) from one whose set is
// present but empty. Both are probed, and neither may match.
Request WithAttrs(std::optional<cs::Attributes> attrs, const std::string& host = "1.1.1.1") {
  return {.target = TCP(host, 80), .attributes = std::move(attrs)};
}
Request UDPTo(const std::string& host) { return {.target = net::UDPDestination(net::ParseAddress(host), 53)}; }

// Where a rule has two fields for the same thing, the case gives them values that do not overlap,
// so the probes show which field was read and that the two were not joined.
TEST(BuildCondition, ConditionsOnRequests) {
  const Case cases[] = {
      {"domain, lower-cased input",
       [](pb::RoutingRule& r) { *r.add_domain() = Dom(pb::Domain::RootDomain, "example.com"); },
       {{To("www.example.com"), true}, {To("WWW.Example.COM"), true}, {To("example.com"), true},
        {To("badexample.com"), false}, {To("93.184.216.34"), false}}},
      {"linear group keeps capital patterns as given",
       [](pb::RoutingRule& r) { *r.add_domain() = Dom(pb::Domain::RootDomain, "Example.com"); },
       {{To("example.com"), false}, {To("Example.com"), false}}},
      {"hashed group lower-cases patterns",
       [](pb::RoutingRule& r) {
         // Without this line the rule would use the linear group, and the first probe would come
         // out false as in the case above, because the host is lower-cased and the pattern keeps
         // its capital E.
         r.set_domain_matcher("mph");
         *r.add_domain() = Dom(pb::Domain::RootDomain, "Example.com");
         *r.add_domain() = Dom(pb::Domain::Plain, "tracker");
       },
       {{To("example.com"), true}, {To("a.EXAMPLE.com"), true}, {To("mytracker.net"), true}, {To("other.com"), false}}},
      {"hybrid selects the hashed group too",
       [](pb::RoutingRule& r) {
         // The capital in Exact.org is what makes this case telling: only a group that lower-cases
         // its patterns can match exact.org.
         r.set_domain_matcher("hybrid");
         *r.add_domain() = Dom(pb::Domain::Full, "Exact.org");
       },
       {{To("exact.org"), true}, {To("a.exact.org"), false}}},
      {"user",
       [](pb::RoutingRule& r) {
         // The empty entry must not turn into a match for requests without a user, which is what
         // the last probe checks.
         r.add_user_email("");
         r.add_user_email("a@b.c");
       },
       {{{.target = TCP("1.1.1.1"), .user = "a@b.c"}, true}, {{.target = TCP("1.1.1.1"), .user = "x@b.c"}, false},
        {To("1.1.1.1"), false}}},
      {"inbound tag, empty entries ignored",
       [](pb::RoutingRule& r) {
         // Were this entry kept, the third probe, whose tag is empty, would match. The second
         // probe shows that tags are compared whole: "api" does not take "apis", unlike the
         // protocol names further down, which match by prefix.
         r.add_inbound_tag("");
         r.add_inbound_tag("api");
       },
       {{{.target = TCP("1.1.1.1"), .inbound_tag = "api"}, true},
        {{.target = TCP("1.1.1.1"), .inbound_tag = "apis"}, false},
        {{.target = TCP("1.1.1.1"), .inbound_tag = ""}, false}}},
      {"port list wins over port range",
       [](pb::RoutingRule& r) {
         *r.mutable_port_list() = Ports({{80, 80}, {8000, 8100}});
         // The range holds only 443, a port outside the list. The probe on 443 would be true if
         // the range were consulted as well.
         r.mutable_port_range()->set_from(443);
         r.mutable_port_range()->set_to(443);
       },
       {{To("1.1.1.1", 80), true}, {To("1.1.1.1", 8100), true}, {To("1.1.1.1", 443), false}}},
      {"port range alone",
       [](pb::RoutingRule& r) {
         // With no port list set the range is used: 443 lies between 400 and 500, 80 below it.
         r.mutable_port_range()->set_from(400);
         r.mutable_port_range()->set_to(500);
       },
       {{To("1.1.1.1", 443), true}, {To("1.1.1.1", 80), false}}},
      {"present but empty port list never matches",
       [](pb::RoutingRule& r) { r.mutable_port_list(); },
       {{To("1.1.1.1", 443), false}}},
      {"source port",
       [](pb::RoutingRule& r) { *r.mutable_source_port_list() = Ports({{1000, 2000}}); },
       {{FromSource("127.0.0.1", 1500), true}, {FromSource("127.0.0.1", 2001), false}}},
      {"networks win over network list",
       [](pb::RoutingRule& r) {
         // UDP here and TCP in the list: if the two fields were merged, both probes would be true.
         r.add_networks(::zerran::core::common::net::UDP);
         r.mutable_network_list()->add_network(::zerran::core::common::net::TCP);
       },
       {{UDPTo("1.1.1.1"), true}, {To("1.1.1.1"), false}}},
      {"network list alone",
       [](pb::RoutingRule& r) { r.mutable_network_list()->add_network(::zerran::core::common::net::TCP); },
       {{To("1.1.1.1"), true}, {UDPTo("1.1.1.1"), false}}},
      {"target IP from geoip lists",
       [](pb::RoutingRule& r) {
         *r.add_geoip() = Geo("TESTA", {"10.0.0.0/8", "fc00::/7"});
         *r.add_geoip() = Geo("", {"1.2.3.4/32"});
       },
       {{To("10.200.0.1"), true}, {To("fd00::1"), true}, {To("1.2.3.4"), true}, {To("1.2.3.5"), false},
        {To("11.0.0.1"), false}, {To("example.com"), false}}},
      {"geoip wins over plain cidr",
       [](pb::RoutingRule& r) {
         *r.add_geoip() = Geo("TESTB", {"10.0.0.0/8"});
         *r.add_cidr() = zerran::testing::MakeCIDR("20.0.0.0/8");
       },
       {{To("10.0.0.1"), true}, {To("20.0.0.1"), false}}},
      {"plain cidr list, host bits ignored",
       [](pb::RoutingRule& r) { *r.add_cidr() = zerran::testing::MakeCIDR("192.168.7.9/16"); },
       {{To("192.168.200.1"), true}, {To("192.169.0.1"), false}}},
      {"reverse match takes every IP outside, and no request without IPs",
       [](pb::RoutingRule& r) { *r.add_geoip() = Geo("TESTC", {"10.0.0.0/8"}, true); },
       {{To("8.8.8.8"), true}, {To("2001:db8::1"), true}, {To("10.1.1.1"), false}, {To("example.com"), false}}},
      {"source IP",
       [](pb::RoutingRule& r) { *r.add_source_geoip() = Geo("", {"127.0.0.0/8"}); },
       {{FromSource("127.0.0.9", 1), true}, {FromSource("192.0.2.1", 1), false}}},
      {"source cidr",
       [](pb::RoutingRule& r) { *r.add_source_cidr() = zerran::testing::MakeCIDR("::1/128"); },
       {{FromSource("::1", 1), true}, {FromSource("127.0.0.1", 1), false}}},
      {"protocol by prefix",
       [](pb::RoutingRule& r) {
         // The entry has to be a prefix of the recorded protocol, so "http" takes "http1". Testing
         // it the other way round would let an empty protocol match everything, which the last
         // probe rules out.
         r.add_protocol("http");
         r.add_protocol("tls");
       },
       {{WithProtocol("http1"), true}, {WithProtocol("tls"), true}, {WithProtocol("bittorrent"), false},
        {WithProtocol(""), false}}},
      {"attributes: none never match, a failing expression is false",
       [](pb::RoutingRule& r) { r.set_attributes("attrs[':method'] == 'GET' or attrs['x-missing'] == ''"); },
       {{WithAttrs(cs::Attributes{{":method", "GET"}}), true}, {WithAttrs(cs::Attributes{{":method", "POST"}}), false},
        {WithAttrs(cs::Attributes{}), false}, {WithAttrs(std::nullopt), false}}},
      {"attributes after the domain",
       [](pb::RoutingRule& r) {
         *r.add_domain() = Dom(pb::Domain::Full, "a.test");
         // The default passed to get keeps a missing host from being an error. The probes change
         // one side at a time: b.test fails the domain, a.org fails the expression, and only the
         // first satisfies both.
         r.set_attributes("attrs.get('host', '').endswith('.test')");
       },
       {{WithAttrs(cs::Attributes{{"host", "a.test"}}, "a.test"), true},
        {WithAttrs(cs::Attributes{{"host", "a.test"}}, "b.test"), false},
        {WithAttrs(cs::Attributes{{"host", "a.org"}}, "a.test"), false}}},
      {"all conditions must hold",
       [](pb::RoutingRule& r) {
         *r.add_domain() = Dom(pb::Domain::Full, "a.test");
         *r.mutable_port_list() = Ports({{443, 443}});
       },
       {{To("a.test", 443), true}, {To("a.test", 80), false}, {To("b.test", 443), false}}},
  };
  for (const auto& c : cases) {
    // A fresh rule for each case, so no field leaks into the next one. The tag is not a condition;
    // a rule with a tag alone is refused, as the tests below show.
    pb::RoutingRule rule = ToTag("out");
    c.fill(rule);
    auto cond = BuildCondition(rule);
    ASSERT_TRUE(cond) << c.name << ": " << cond.error().Text();
    // Counted by index so that a failure names the probe, since several probes of a case can share
    // the same target text.
    for (std::size_t k = 0; k < c.probes.size(); ++k) {
      const auto& p = c.probes[k];
      // The context is a temporary that lasts until the end of this statement, which is long
      // enough for Apply. Keeping a reference to it beyond this line would dangle.
      EXPECT_EQ((*cond)->Apply(*MakeContext(p.request)), p.want)
          << c.name << ", probe " << k << " on " << p.request.target.String();
    }
  }
}

TEST(BuildCondition, Failures) {
  struct Failure {
    const char* name;
    std::function<void(pb::RoutingRule&)> fill;
    // Only the beginning of the error text, since the check below uses starts_with; anything that
    // follows the given part is left open.
    const char* want;
  };
  const Failure cases[] = {
      {"no condition", [](pb::RoutingRule&) {}, "app/router: this rule has no effective fields"},
      {"bad expression, linear",
       [](pb::RoutingRule& r) { *r.add_domain() = Dom(pb::Domain::Regex, "(x"); },
       "app/router: failed to build domain condition > app/router: failed to create domain matcher > "
       "common/strmatcher: missing ): (x"},
      {"bad expression, hashed",
       [](pb::RoutingRule& r) {
         // The hashed group reports the same bad pattern through a different chain: it names
         // MphDomainMatcher and lacks the "failed to create domain matcher" step of the linear
         // one.
         r.set_domain_matcher("mph");
         *r.add_domain() = Dom(pb::Domain::Regex, "(x");
       },
       "app/router: failed to build domain condition with MphDomainMatcher > common/strmatcher: missing ): (x"},
      {"unknown domain type",
       [](pb::RoutingRule& r) {
         auto* d = r.add_domain();
         // The cast forces in a number the builder does not support. The message puts the number
         // directly after the word, hence "type9" without a space.
         d->set_type(static_cast<pb::Domain::Type>(9));
         d->set_value("x");
       },
       "app/router: failed to build domain condition > app/router: unsupported domain type9"},
      {"invalid address length",
       [](pb::RoutingRule& r) {
         auto* c = r.add_geoip()->add_cidr();
         // The explicit length is needed because the literal contains zero bytes; built from the
         // bare pointer, the string would end after the first byte. Three bytes are neither an
         // IPv4 nor an IPv6 address, so the message shows them in hex as 0a0000.
         c->set_ip(std::string("\x0a\x00\x00", 3));
         c->set_prefix(8);
       },
       "app/router: invalid IP address 0a0000/8"},
      {"prefix longer than the address",
       [](pb::RoutingRule& r) {
         auto* c = r.add_cidr();
         c->set_ip(std::string("\x0a\x00\x00\x00", 4));
         c->set_prefix(33);
       },
       "app/router: invalid IP address 10.0.0.0/33"},
      {"attribute expression outside the language",
       [](pb::RoutingRule& r) { r.set_attributes("attrs[':method'] = 'GET'"); },
       "app/router: attr rule > app/router: in \"attrs[':method'] = 'GET'\" > app/router: column 18: \"=\" assigns; compare with \"==\""},
  };
  for (const auto& c : cases) {
    pb::RoutingRule rule = ToTag("out");
    c.fill(rule);
    auto cond = BuildCondition(rule);
    ASSERT_FALSE(cond) << c.name;
    EXPECT_TRUE(cond.error().Text().starts_with(c.want)) << c.name << ": " << cond.error().Text();
  }
}

// The severity is checked apart from the text, because the table above compares only the message.
TEST(BuildCondition, NoEffectiveFieldsIsAWarning) {
  auto cond = BuildCondition(ToTag("out"));
  ASSERT_FALSE(cond);
  EXPECT_EQ(cond.error().GetSeverity(), common::errors::Severity::Warning);
}

}  // namespace
}  // namespace zerran::app::router
