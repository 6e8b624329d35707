// Routing decisions of the desktop template's rules over the geo data files the build makes
// ("geosite:category-ads-all", "geosite:cn", "geoip:private", "geoip:cn", IPIfNonMatch), by the
// router and by a naive scan of the same rules (every pattern and every range tried in turn), in
// the same run on the same requests, in alternating batches. Prints the median over batches of
// nanoseconds per decision of each.
//   zerran-template-routing-bench <geodata folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/common/strmatcher/strmatcher.h"
#include "zerran-core/features/routing/session/context.h"
#include "zerran-core/infra/conf/router.h"

namespace {

namespace pb = ::zerran::core::app::router;
namespace sm = zerran::common::strmatcher;
namespace net = zerran::common::net;
namespace cs = zerran::common::session;
using Ctx = zerran::features::routing::session::Context;

// The routing section of orbalin/pkg/zerran/setting.json.
constexpr const char* kTemplateRouting = R"({"domainStrategy": "IPIfNonMatch", "rules": [
  {"type": "field", "inboundTag": ["api"], "outboundTag": "api"},
  {"type": "field", "domain": ["domain:example.com", "domain:example.net"], "outboundTag": "direct"},
  {"type": "field", "domain": ["geosite:category-ads-all"], "outboundTag": "block"},
  {"type": "field", "domain": ["geosite:cn"], "outboundTag": "direct"},
  {"type": "field", "ip": ["geoip:private", "geoip:cn"], "outboundTag": "direct"},
  {"type": "field", "port": "0-65535", "outboundTag": "proxy"}]})";

// Every name resolves to one address outside China at no cost, should the router ask: the
// figures are the router's, not a name server's.
class OneAddressDNS final : public zerran::features::PassiveFeature<zerran::features::dns::Client> {
 public:
  zerran::Result<std::vector<zerran::features::dns::IP>> LookupIP(const std::string&) override {
    return std::vector<zerran::features::dns::IP>{boost::asio::ip::make_address("198.51.100.7")};
  }
};

pb::GeoSiteList ReadSites(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  pb::GeoSiteList l;
  if (!l.ParseFromIstream(&in)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return l;
}

const pb::GeoSite& Entry(const pb::GeoSiteList& l, const std::string& code) {
  for (const auto& e : l.entry()) {
    if (e.country_code() == code) return e;
  }
  std::fprintf(stderr, "no list %s\n", code.c_str());
  std::exit(1);
}

sm::Type MatcherType(pb::Domain::Type t) {
  switch (t) {
    case pb::Domain::Full: return sm::Type::Full;
    case pb::Domain::RootDomain: return sm::Type::Domain;
    case pb::Domain::Regex: return sm::Type::Regex;
    default: return sm::Type::Substr;
  }
}

// One rule as the naive router holds it: single domain matchers, or plain (address, prefix) pairs.
struct NaiveRule {
  std::string tag;
  std::string inbound;
  std::vector<std::unique_ptr<sm::Matcher>> domains;
  std::vector<std::pair<std::string, std::uint32_t>> cidrs;
  bool any_port = false;
};

bool InCidr(const std::string& ip, const std::string& net_ip, std::uint32_t prefix) {
  if (ip.size() != net_ip.size()) return false;
  for (std::size_t i = 0; i < ip.size() && prefix > 0; ++i, prefix = prefix >= 8 ? prefix - 8 : 0) {
    const unsigned mask = prefix >= 8 ? 0xffu : (0xffu << (8 - prefix)) & 0xffu;
    if ((static_cast<unsigned char>(ip[i]) & mask) != (static_cast<unsigned char>(net_ip[i]) & mask)) return false;
  }
  return true;
}

// The same first-hit order. The template ends in a rule for every port, so its first pass always
// decides and IPIfNonMatch never resolves; both routers would resolve alike otherwise.
std::string NaiveRoute(const std::vector<NaiveRule>& rules, const Ctx& ctx) {
  std::vector<std::string> ips;
  for (const auto& a : ctx.GetTargetIPs()) ips.emplace_back(a.begin(), a.end());
  for (const auto& r : rules) {
    if (!r.inbound.empty() && ctx.GetInboundTag() == r.inbound) return r.tag;
    if (!r.domains.empty() && !ctx.GetTargetDomain().empty()) {
      for (const auto& m : r.domains) {
        if (m->Match(ctx.GetTargetDomain())) return r.tag;
      }
    }
    for (const auto& ip : ips) {
      for (const auto& [n, p] : r.cidrs) {
        if (InCidr(ip, n, p)) return r.tag;
      }
    }
    if (r.any_port) return r.tag;
  }
  return "(none)";
}

std::shared_ptr<Ctx> Request(const std::string& host) {
  auto in = std::make_shared<cs::Inbound>();
  in->tag = "socks";
  auto out = std::make_shared<cs::Outbound>();
  out->target = net::TCPDestination(net::ParseAddress(host), 443);
  return std::make_shared<Ctx>(in, out, std::make_shared<cs::Content>());
}

// Nanoseconds per decision of one batch of `count` decisions, starting at request `first`.
template <typename F>
double BatchNs(std::size_t first, std::size_t count, F decide) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < count; ++k) decide(first + k);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(count);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <geodata folder> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  ::setenv("zerran.location.asset", dir.c_str(), 1);

  zerran::infra::conf::RouterConfig section;
  if (auto r = Decode(zerran::infra::conf::Json::parse(kTemplateRouting), section); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  auto built = section.Build();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().Text().c_str());
    return 1;
  }
  const auto& config = static_cast<const pb::Config&>(**built);
  auto dns = std::make_shared<OneAddressDNS>();
  zerran::app::router::Router router;
  if (auto r = router.Init(config, dns, nullptr); !r) {
    std::fprintf(stderr, "router: %s\n", r.error().Text().c_str());
    return 1;
  }

  // The naive router: the same rules from the same typed records.
  std::vector<NaiveRule> naive;
  std::size_t patterns = 0, ranges = 0;
  for (const auto& rule : config.rule()) {
    NaiveRule n;
    n.tag = rule.tag();
    if (!rule.inbound_tag().empty()) n.inbound = rule.inbound_tag(0);
    for (const auto& d : rule.domain()) n.domains.push_back(std::move(*sm::New(MatcherType(d.type()), d.value())));
    for (const auto& g : rule.geoip()) {
      for (const auto& c : g.cidr()) n.cidrs.emplace_back(c.ip(), c.prefix());
    }
    n.any_port = rule.has_port_list() || rule.has_port_range();
    patterns += n.domains.size();
    ranges += n.cidrs.size();
    naive.push_back(std::move(n));
  }

  // Requests: names from the lists themselves (hits), addresses inside and outside the ranges,
  // and names in no list (the catch-all).
  const auto sites = ReadSites(dir + "/geosite.dat");
  std::mt19937 rng(7);
  std::vector<std::string> hosts;
  for (const char* code : {"CATEGORY-ADS-ALL", "CN"}) {
    const auto& e = Entry(sites, code);
    for (int k = 0; k < 1000; ++k) {
      const auto& d = e.domain(std::uniform_int_distribution<int>(0, e.domain_size() - 1)(rng));
      hosts.push_back(d.type() == pb::Domain::RootDomain ? "www." + d.value() : d.value());
    }
  }
  for (int k = 0; k < 500; ++k) hosts.push_back("192.168." + std::to_string(k % 256) + ".1");
  for (int k = 0; k < 500; ++k) hosts.push_back("223.5.5." + std::to_string(k % 256));   // a Chinese range
  for (int k = 0; k < 500; ++k) hosts.push_back("8.8." + std::to_string(k % 256) + ".8");  // outside both
  for (int k = 0; k < 500; ++k) hosts.push_back("host" + std::to_string(k) + ".example-miss.org");
  std::shuffle(hosts.begin(), hosts.end(), rng);
  std::vector<std::shared_ptr<Ctx>> requests;
  for (const auto& h : hosts) requests.push_back(Request(h));

  // Both must agree on every request before either is timed.
  std::size_t disagreements = 0;
  std::map<std::string, int> tags;
  for (const auto& r : requests) {
    auto route = router.PickRoute(*r);
    const std::string tag = route ? std::string((*route)->GetOutboundTag()) : "(none)";
    ++tags[tag];
    if (tag != NaiveRoute(naive, *r)) ++disagreements;
  }
  if (disagreements != 0) {
    std::fprintf(stderr, "router and naive scan disagree on %zu of %zu requests\n", disagreements, requests.size());
    return 1;
  }

  long sink = 0;
  const auto route = [&](std::size_t i) {
    auto r = router.PickRoute(*requests[i % requests.size()]);
    sink += r ? static_cast<long>((*r)->GetOutboundTag().size()) : 0;
  };
  const auto scan = [&](std::size_t i) { sink += static_cast<long>(NaiveRoute(naive, *requests[i % requests.size()]).size()); };
  // Batches of the two alternate, so that other load on the machine falls on both alike. The
  // naive scan takes about a millisecond per name in a big list: a tenth of the requests per batch.
  std::vector<double> routed_ns, scanned_ns;
  for (int r = 0; r < rounds; ++r) {
    routed_ns.push_back(BatchNs(0, requests.size(), route));
    scanned_ns.push_back(BatchNs(static_cast<std::size_t>(r) * requests.size() / 10, requests.size() / 10, scan));
  }
  const double routed = Median(routed_ns), scanned = Median(scanned_ns);

  std::printf("template rules over %s: %zu domain patterns, %zu ranges; %zu requests (", dir.c_str(), patterns, ranges,
              requests.size());
  for (const auto& [tag, n] : tags) std::printf(" %s=%d", tag.c_str(), n);
  std::printf(" )\n%-28s %14s\n", "", "median ns/decision");
  std::printf("%-28s %14.0f\n%-28s %14.0f\n%-28s %13.0fx   (sink %ld)\n", "router (PickRoute)", routed, "naive scan of the rules",
              scanned, "speed-up", scanned / routed, sink);
  return 0;
}
