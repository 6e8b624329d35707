/*
 * Request values flow through MakeContext into inbound, outbound and content records, and from
 * these into the routing context that a router picks by. The resolver goes into the router once,
 * at Init, and keeps its counts across requests, so tests compare running totals or clear the
 * records between picks. The remaining helpers fill protobuf messages that are assigned or moved
 * into a router configuration before Init reads it.
 */
#pragma once
// Requests as the dispatcher shows them to the router (a routing context over session records),
// a name resolver that answers from a table and counts its lookups, and rule records.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/geodata_files.h"
#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/dns/dns.h"
#include "zerran-core/features/routing/session/context.h"

namespace zerran::app::router::testing {

namespace pb = ::zerran::core::app::router;
namespace net = common::net;
namespace cs = common::session;

// This stays an aggregate so a test names just the fields it varies, as in {.target =
// TCP("x.test"), .inbound_tag = "socks"}. C++ wants such designators in declaration order, so
// reordering the fields breaks callers.
struct Request {
  net::Destination target;
  std::string inbound_tag = "http";
  net::Destination source = net::TCPDestination(net::ParseAddress("127.0.0.1"), 50000);
  std::string protocol;
  std::string user;
  bool skip_dns = false;
  std::optional<cs::Attributes> attributes;  // as the HTTP inbound sets them; absent by default
};

// Each call builds new session records, so nothing from one request carries over into the next.
inline std::shared_ptr<features::routing::session::Context> MakeContext(const Request& r) {
  auto in = std::make_shared<cs::Inbound>();
  in->tag = r.inbound_tag;
  in->source = r.source;
  // With an empty user name the inbound's user pointer stays null, instead of pointing to a user
  // whose name is empty.
  if (!r.user.empty()) in->user = std::make_shared<common::protocol::MemoryUser>(common::protocol::MemoryUser{nullptr, r.user, 0});
  auto out = std::make_shared<cs::Outbound>();
  out->target = r.target;
  auto content = std::make_shared<cs::Content>();
  content->protocol = r.protocol;
  content->skip_dns_resolve = r.skip_dns;
  content->attributes = r.attributes;
  return std::make_shared<features::routing::session::Context>(in, out, content);
}

inline net::Destination TCP(const std::string& host, net::Port port = 443) {
  return net::TCPDestination(net::ParseAddress(host), port);
}

// Answers from its table; a name it does not know fails.
class FakeDNS : public features::PassiveFeature<features::dns::Client> {
 public:
  std::map<std::string, std::vector<std::string>> answers;
  mutable int lookups = 0;
  std::vector<std::string> calls;  // "ip", "ipv4" or "ipv6", in order

  Result<std::vector<features::dns::IP>> LookupIP(const std::string& domain) override { return Answer("ip", domain); }
  Result<std::vector<features::dns::IP>> LookupIPv4(const std::string& domain) override {
    return Answer("ipv4", domain);
  }
  Result<std::vector<features::dns::IP>> LookupIPv6(const std::string& domain) override {
    return Answer("ipv6", domain);
  }

 private:
  Result<std::vector<features::dns::IP>> Answer(const char* kind, const std::string& domain) {
    // Counted before the table is searched, so failed lookups show up in the total as well.
    ++lookups;
    calls.push_back(kind);
    auto it = answers.find(domain);
    if (it == answers.end()) return unexpected(Error("test/dns", "no such name " + domain));
    std::vector<features::dns::IP> ips;
    // make_address throws on malformed text, so table entries must be valid IP literals.
    for (const auto& a : it->second) ips.push_back(boost::asio::ip::make_address(a));
    return ips;
  }
};

// The same with a switchable option, as the DNS application has.
class FakeDNSWithOption final : public FakeDNS, public features::dns::ClientWithIPOption {
 public:
  features::dns::IPOption option{.IPv4Enable = true, .IPv6Enable = true, .FakeEnable = true};
  features::dns::IPOption GetIPOption() const override { return option; }
  // Leaves FakeEnable as it was; that flag changes through SetFakeDNSOption alone.
  void SetQueryOption(bool v4, bool v6) override {
    option.IPv4Enable = v4;
    option.IPv6Enable = v6;
  }
  void SetFakeDNSOption(bool fake) override { option.FakeEnable = fake; }
};

inline pb::GeoIP Geo(const std::string& code, std::initializer_list<std::string> cidrs, bool reverse = false) {
  pb::GeoIP g;
  g.set_country_code(code);
  g.set_reverse_match(reverse);
  for (const auto& c : cidrs) *g.add_cidr() = zerran::testing::MakeCIDR(c);
  return g;
}

inline pb::Domain Dom(pb::Domain::Type type, const std::string& value) { return zerran::testing::MakeDomain(type, value); }

// The result has a target but no condition, and router Init refuses such a rule, so callers add a
// condition before using it.
inline pb::RoutingRule ToTag(const std::string& tag) {
  pb::RoutingRule r;
  r.set_tag(tag);
  return r;
}

// Bounds are stored as given, with no check that from is not above to.
inline ::zerran::core::common::net::PortList Ports(std::initializer_list<std::pair<int, int>> ranges) {
  ::zerran::core::common::net::PortList l;
  for (const auto& [from, to] : ranges) {
    auto* r = l.add_range();
    r->set_from(from);
    r->set_to(to);
  }
  return l;
}

}  // namespace zerran::app::router::testing
