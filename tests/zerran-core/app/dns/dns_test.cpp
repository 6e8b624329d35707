// The DNS application over name servers on loopback ports: hosts and their replacement names,
// the server preferred for a domain, expected IPs moving to the next server, the fallback switches,
// the query strategy, the system resolver server, and the kinds this build leaves out.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loopback_name_server.h"
#include "support/geodata_files.h"
#include "zerran-core/app/dns/dns.h"
#include "zerran-core/app/router/router_support.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/features/routing/router.h"
#include "zerran-core/infra/conf/config.h"

namespace zerran::app::dns {
namespace {

using ::testing::HasSubstr;
using namespace zerran::app::dns::testing;
namespace pb = ::zerran::core::app::dns;

pb::NameServer Server(const LoopbackNameServer& ns) {
  pb::NameServer s;
  s.mutable_address()->set_network(core::common::net::UDP);
  const auto ip = ns.Endpoint().address().to_v4().to_bytes();
  s.mutable_address()->mutable_address()->set_ip(std::string(ip.begin(), ip.end()));
  s.mutable_address()->set_port(ns.Endpoint().port());
  return s;
}

// Makes `s` the preferred server for `domain` and its subdomains. The matcher and the original
// rule are added as a pair, and the rule's size of 1 stands for the one matcher added with it, so
// keep the two in step.
void Prefer(pb::NameServer& s, const std::string& domain) {
  auto* p = s.add_prioritized_domain();
  p->set_type(pb::Subdomain);
  p->set_domain(domain);
  auto* r = s.add_original_rules();
  r->set_rule("domain:" + domain);
  r->set_size(1);
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. A
// failed build therefore comes back as null, and callers must check the pointer before using it.
std::shared_ptr<DNS> Make(const pb::Config& config) {
  auto d = DNS::New({}, config);
  EXPECT_TRUE(d) << d.error().Text();
  return d ? *d : nullptr;
}

// Flattens a lookup into strings so one comparison covers success and failure. A failure becomes a
// single "error: ..." element.
std::vector<std::string> Texts(const Result<std::vector<features::dns::IP>>& ips) {
  std::vector<std::string> out;
  if (!ips) return {"error: " + ips.error().Text()};
  for (const auto& ip : *ips) out.push_back(ip.to_string());
  return out;
}

// The names asked for, in order of arrival. A lookup of both families would list its name twice,
// once per query type. The server notes a query before it replies, so the list is complete once an
// answered lookup returns.
std::vector<std::string> Names(const LoopbackNameServer& ns) {
  std::vector<std::string> out;
  for (const auto& q : ns.Seen()) out.push_back(q.name);
  return out;
}

TEST(DNSApplication, HostsAnswerWithoutQueriesAndUnwrapNames) {
  LoopbackNameServer ns;
  pb::Config c;
  *c.add_name_server() = Server(ns);
  auto add_host = [&c](pb::DomainMatchingType type, const std::string& domain, std::vector<std::string> ips,
                       const std::string& proxied = "") {
    auto* h = c.add_static_hosts();
    h->set_type(type);
    h->set_domain(domain);
    // MakeCIDR serves here just to parse the text into address bytes; its prefix length is
    // dropped.
    for (const auto& ip : ips) h->add_ip(zerran::testing::MakeCIDR(ip).ip());
    h->set_proxied_domain(proxied);
  };
  add_host(pb::Subdomain, "hosts.test", {"127.0.0.1"});
  add_host(pb::Full, "alias.test", {}, "www.served.test");
  // A chain inside the table: a.test is replaced by b.test, whose own entry holds the addresses.
  add_host(pb::Full, "a.test", {}, "b.test");
  add_host(pb::Full, "b.test", {"10.0.0.2", "2001:db8::2"});
  auto d = Make(c);
  ASSERT_TRUE(d);

  // The trailing dot of a fully qualified name must not stop the subdomain match.
  EXPECT_EQ(Texts(d->LookupIP("x.hosts.test.")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Texts(d->LookupIP("a.test")), (std::vector<std::string>{"10.0.0.2", "2001:db8::2"}));
  EXPECT_EQ(Texts(d->LookupIPv6("a.test")), std::vector<std::string>{"2001:db8::2"});
  // The mapping has an IPv4 address alone. Asking for IPv6 has to fail there instead of passing
  // the name on to the server.
  EXPECT_EQ(Texts(d->LookupIPv6("x.hosts.test")), std::vector<std::string>{"error: empty response"});
  // Has to stay ahead of the alias.test lookup, which does send a query.
  EXPECT_TRUE(ns.Seen().empty());
  // A replacement name without a mapping of its own goes to the servers.
  EXPECT_EQ(Texts(d->LookupIPv4("alias.test")), std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(Names(ns), std::vector<std::string>{"www.served.test"});
  EXPECT_EQ(Texts(d->LookupIP("")), std::vector<std::string>{"error: app/dns: empty domain name"});
}

// Two servers; the second is preferred for "pref.test". Expected IPs of 10.0.0.0/8 never accept
// the servers' answer (192.0.2.1).
TEST(DNSApplication, ServerChoice) {
  // One lookup against a fresh pair of servers. Both query logs are compared in full, so an empty
  // list asserts that the server was not asked.
  struct Case {
    const char* what;
    std::string domain;
    bool disable_fallback;
    bool disable_fallback_if_match;
    int expect_ips_on;  // the server index with expected IPs, or -1
    std::string want;   // the address, or a part of the error
    std::vector<std::string> first_seen, second_seen;
  };
  const Case cases[] = {
      {"no preference: in order", "plain.test", false, false, -1, "192.0.2.1", {"plain.test"}, {}},
      {"the preferred server first", "www.pref.test", false, false, -1, "192.0.2.1", {}, {"www.pref.test"}},
      {"expected IPs not met: the next server", "plain.test", false, false, 0, "192.0.2.1", {"plain.test"},
       {"plain.test"}},
      {"expected IPs not met, fallback off", "plain.test", true, false, 0, "expectIPs not match", {"plain.test"}, {}},
      {"expected IPs not met at the preferred, fallback kept", "www.pref.test", false, false, 1, "192.0.2.1",
       {"www.pref.test"}, {"www.pref.test"}},
      {"expected IPs not met at the preferred, no fallback after a match", "www.pref.test", false, true, 1,
       "expectIPs not match", {}, {"www.pref.test"}},
      {"a response code ends the lookup", "nxdomain.test", false, false, -1, "rcode: 3", {"nxdomain.test"}, {}},
      {"no address ends the lookup", "nodata.test", false, false, -1, "empty response", {"nodata.test"}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    // Created anew for each case so the logs start empty, and declared before the DNS object so
    // they outlive it.
    LoopbackNameServer first, second;
    pb::Config c;
    // One family means one query per server asked, which lets the expected logs hold a name once.
    c.set_query_strategy(pb::USE_IP4);
    c.set_disable_fallback(t.disable_fallback);
    c.set_disable_fallback_if_match(t.disable_fallback_if_match);
    *c.add_name_server() = Server(first);
    *c.add_name_server() = Server(second);
    // Index 1 exists only after both servers have been added.
    Prefer(*c.mutable_name_server(1), "pref.test");
    if (t.expect_ips_on >= 0) {
      *c.mutable_name_server(t.expect_ips_on)->add_geoip()->add_cidr() = zerran::testing::MakeCIDR("10.0.0.0/8");
    }
    auto d = Make(c);
    ASSERT_TRUE(d);
    const auto got = Texts(d->LookupIP(t.domain));
    // Holds for an address and for an error alike, and guards the got[0] below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], HasSubstr(t.want));
    EXPECT_EQ(Names(first), t.first_seen);
    EXPECT_EQ(Names(second), t.second_seen);
  }
}

TEST(DNSApplication, QueryStrategyAndOption) {
  LoopbackNameServer ns;
  pb::Config c;
  c.set_query_strategy(pb::USE_IP4);
  *c.add_name_server() = Server(ns);
  auto d = Make(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(Texts(d->LookupIP("www.example.test")), std::vector<std::string>{"192.0.2.1"});
  // The strategy leaves no family to ask for, so this fails without a query; the count of 1 below
  // confirms it.
  EXPECT_EQ(Texts(d->LookupIPv6("www.example.test")), std::vector<std::string>{"error: empty response"});
  ASSERT_EQ(ns.Seen().size(), 1u);
  EXPECT_EQ(ns.Seen()[0].qtype, 1);
  // Switched to both families: the cache holds only the IPv4 answer, so both are asked for.
  d->SetQueryOption(true, true);
  EXPECT_EQ(Texts(d->LookupIP("www.example.test")), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  // One query from before plus one for each family. Reusing the cached IPv4 answer would have
  // given 2.
  EXPECT_EQ(ns.Seen().size(), 3u);
  EXPECT_TRUE(d->IsOwnLink(d->Tag()));
  EXPECT_THAT(d->Tag(), ::testing::StartsWith("zerran.system."));
}

TEST(DNSApplication, SystemResolverServerAndUnsupportedKinds) {
  pb::Config local;
  auto* s = local.add_name_server();
  s->mutable_address()->set_network(core::common::net::UDP);
  // The mixed case is deliberate: the name must select the system resolver however it is spelled.
  s->mutable_address()->mutable_address()->set_domain("LocalHost");
  auto d = Make(local);
  ASSERT_TRUE(d);
  auto ips = d->LookupIPv4("localhost");
  ASSERT_TRUE(ips) << ips.error().Text();
  // The answer comes from the machine's own resolver, so the test asks for some loopback address,
  // not an exact one.
  EXPECT_TRUE(ips->front().is_loopback());

  // The kind is told from the address text, which is passed as a domain. Creation itself has to
  // fail, with both the reason and the outer message in the error.
  for (const char* address : {"https://127.0.0.1/dns-query", "https+local://127.0.0.1/dns-query",
                              "quic+local://127.0.0.1", "tcp://127.0.0.1", "tcp+local://127.0.0.1", "fakedns"}) {
    pb::Config c;
    auto* n = c.add_name_server();
    n->mutable_address()->set_network(core::common::net::UDP);
    n->mutable_address()->mutable_address()->set_domain(address);
    auto made = DNS::New({}, c);
    ASSERT_FALSE(made) << address;
    EXPECT_THAT(made.error().Text(), HasSubstr("not supported by this build")) << address;
    EXPECT_THAT(made.error().Text(), HasSubstr("No available name server could be created from")) << address;
  }
}

// With a "dns" section the engine's router resolves through the DNS application.
TEST(DNSApplication, TheEngineRoutesWithIt) {
  LoopbackNameServer ns;
  // The raw string is split in two to splice in the port, which is known only at run time.
  const std::string text = R"({
    "dns": {"servers": [{"address": "127.0.0.1", "port": )" + std::to_string(ns.Endpoint().port()) + R"(}],
            "queryStrategy": "UseIPv4"},
    "routing": {"domainStrategy": "IPIfNonMatch",
                "rules": [{"type": "field", "ip": ["192.0.2.0/24"], "outboundTag": "direct"}]},
    "outbounds": [{"protocol": "freedom", "tag": "direct"}]
  })";
  auto doc = infra::conf::DecodeJSONConfig(text);
  ASSERT_TRUE(doc) << doc.error().Text();
  auto config = doc->Build();
  ASSERT_TRUE(config) << config.error().Text();
  auto engine = core::Instance::New(*config);
  ASSERT_TRUE(engine) << engine.error().Text();
  auto dns = (*engine)->GetFeature<features::dns::Client>();
  // The cast proves that the engine's DNS client is this application and not another
  // implementation.
  ASSERT_NE(dynamic_cast<DNS*>(dns.get()), nullptr);
  auto router = (*engine)->GetFeature<features::routing::Router>();
  auto ctx = router::testing::MakeContext({.target = router::testing::TCP("www.served.test")});
  auto route = router->PickRoute(*ctx);
  ASSERT_TRUE(route) << route.error().Text();
  EXPECT_EQ((*route)->GetOutboundTag(), "direct");
  // Shows that the router's address came through the configured server, with a single query
  // because of UseIPv4.
  EXPECT_EQ(Names(ns), std::vector<std::string>{"www.served.test"});
}

}  // namespace
}  // namespace zerran::app::dns
