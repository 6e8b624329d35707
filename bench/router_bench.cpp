// Domain routing at geosite scale: one name tested against a list of tens of thousands of
// patterns, by the linear group (map + label trie + list), by the hashed group, and by the naive
// way (every single matcher tried in turn until one matches), all measured in the same run on the
// same names; then whole routing decisions of a desktop-like rule set, routed by the router and by
// the same rules evaluated naively. Prints nanoseconds per name and the speed-up over the naive way.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/common/strmatcher/matcher_group.h"
#include "zerran-core/common/strmatcher/mph_group.h"
#include "zerran-core/features/routing/session/context.h"

namespace {

namespace sm = zerran::common::strmatcher;
namespace pb = ::zerran::core::app::router;
namespace net = zerran::common::net;
namespace cs = zerran::common::session;

struct Pattern {
  sm::Type type;
  std::string value;
};

std::string Label(std::mt19937& rng, int min, int max) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(std::uniform_int_distribution<int>(min, max)(rng), 'a');
  for (auto& c : s) c = kChars[std::uniform_int_distribution<int>(0, 35)(rng)];
  return s;
}

// Mostly domains, some exact names, a few keywords and expressions: the shape of a geosite list.
std::vector<Pattern> MakePatterns(int n, std::mt19937& rng) {
  static constexpr const char* kTlds[] = {".com", ".cn", ".net", ".org", ".com.cn"};
  std::vector<Pattern> out;
  for (int i = 0; i < n; ++i) {
    if (i % 1000 == 999) {
      out.push_back({sm::Type::Regex, "^img[0-9]+\\." + Label(rng, 5, 9) + "\\.com$"});
    } else if (i % 200 == 7) {
      out.push_back({sm::Type::Substr, Label(rng, 6, 9)});
    } else {
      out.push_back({i % 20 == 0 ? sm::Type::Full : sm::Type::Domain, Label(rng, 4, 12) + kTlds[i % 5]});
    }
  }
  return out;
}

// Half hits (subdomains of domain patterns), half misses.
std::vector<std::string> MakeNames(const std::vector<Pattern>& patterns, int n, std::mt19937& rng) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const auto& p = patterns[std::uniform_int_distribution<std::size_t>(0, patterns.size() - 1)(rng)];
    if (i % 2 == 0 && p.type == sm::Type::Domain) {
      names.push_back("www." + p.value);
    } else {
      names.push_back(Label(rng, 3, 8) + "." + Label(rng, 5, 12) + ".com");
    }
  }
  return names;
}

// Nanoseconds per call of f over the names, best of a few rounds; `hits` keeps the work alive.
template <typename F>
double NsPerName(const std::vector<std::string>& names, F f, int rounds, long& hits) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    long h = 0;
    for (const auto& n : names) h += f(n) ? 1 : 0;
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(names.size()));
    hits = h;
  }
  return best;
}

pb::Domain::Type RecordType(sm::Type t) {
  switch (t) {
    case sm::Type::Full: return pb::Domain::Full;
    case sm::Type::Substr: return pb::Domain::Plain;
    case sm::Type::Domain: return pb::Domain::RootDomain;
    case sm::Type::Regex: return pb::Domain::Regex;
  }
  return pb::Domain::Plain;
}

std::shared_ptr<zerran::features::routing::session::Context> Request(const std::string& domain) {
  auto in = std::make_shared<cs::Inbound>();
  in->tag = "http";
  auto out = std::make_shared<cs::Outbound>();
  out->target = net::TCPDestination(net::ParseAddress(domain), 443);
  return std::make_shared<zerran::features::routing::session::Context>(in, out, std::make_shared<cs::Content>());
}

void Row(const char* what, double ns, double naive_ns, long hits) {
  std::printf("%-44s %12.1f %12.1f %10.1fx %8ld\n", what, ns, naive_ns, naive_ns / ns, hits);
}

}  // namespace

int main() {
  std::mt19937 rng(42);
  std::printf("%-44s %12s %12s %11s %8s\n", "case", "ns/name", "naive ns", "speed-up", "hits");

  for (const int size : {1000, 30000}) {
    const auto patterns = MakePatterns(size, rng);
    const auto names = MakeNames(patterns, 4000, rng);

    std::vector<std::unique_ptr<sm::Matcher>> singles;
    sm::MatcherGroup linear;
    sm::MphMatcherGroup mph;
    for (const auto& p : patterns) {
      singles.push_back(std::move(*sm::New(p.type, p.value)));
      linear.Add(std::move(*sm::New(p.type, p.value)));
      (void)mph.AddPattern(p.value, p.type);
    }
    mph.Build();

    // The naive scan is slow at this size: fewer rounds over a tenth of the names.
    const std::vector<std::string> few(names.begin(), names.begin() + 400);
    long hits = 0;
    const double naive = NsPerName(few, [&](const std::string& n) {
      for (const auto& m : singles) {
        if (m->Match(n)) return true;
      }
      return false;
    }, 2, hits);
    const double lin = NsPerName(names, [&](const std::string& n) { return linear.MatchAny(n); }, 5, hits);
    char label[64];
    std::snprintf(label, sizeof label, "linear group, %d patterns", size);
    Row(label, lin, naive, hits);
    const double hashed = NsPerName(names, [&](const std::string& n) { return mph.MatchAny(n); }, 5, hits);
    std::snprintf(label, sizeof label, "hashed group, %d patterns", size);
    Row(label, hashed, naive, hits);

    // Whole decisions: an inbound rule, a big domain rule, an IP rule and a catch-all, as the
    // desktop has them; the naive router tries the single matchers of the big rule in turn.
    for (const char* kind : {"linear", "mph"}) {
      pb::Config config;
      auto* api = config.add_rule();
      api->set_tag("api");
      api->add_inbound_tag("api");
      auto* big = config.add_rule();
      big->set_tag("direct");
      big->set_domain_matcher(kind);
      for (const auto& p : patterns) {
        auto* d = big->add_domain();
        d->set_type(RecordType(p.type));
        d->set_value(p.value);
      }
      auto* ip = config.add_rule();
      ip->set_tag("direct");
      auto* geo = ip->add_geoip();
      auto* cidr = geo->add_cidr();
      cidr->set_ip(std::string("\x0a\x00\x00\x00", 4));
      cidr->set_prefix(8);
      auto* all = config.add_rule();
      all->set_tag("proxy");
      all->mutable_port_list()->add_range()->set_to(65535);

      zerran::app::router::Router router;
      if (auto r = router.Init(config, nullptr, nullptr); !r) {
        std::fprintf(stderr, "router: %s\n", r.error().Text().c_str());
        return 1;
      }
      std::vector<std::shared_ptr<zerran::features::routing::session::Context>> requests;
      for (const auto& n : names) requests.push_back(Request(n));

      // The same four rules, the big one as a scan of its single matchers.
      std::size_t j = 0;
      const double naive_route = NsPerName(few, [&](const std::string&) {
        const auto& ctx = *requests[j++ % few.size()];
        std::string tag = "proxy";
        if (ctx.GetInboundTag() == "api") {
          tag = "api";
        } else if (!ctx.GetTargetDomain().empty() && [&] {
                     for (const auto& m : singles) {
                       if (m->Match(ctx.GetTargetDomain())) return true;
                     }
                     return false;
                   }()) {
          tag = "direct";
        } else {
          for (const auto& a : ctx.GetTargetIPs()) {
            if (a.size() == 4 && a[0] == 10) tag = "direct";
          }
        }
        return tag == "direct";
      }, 2, hits);

      std::size_t i = 0;
      const double routed = NsPerName(names, [&](const std::string&) {
        auto route = router.PickRoute(*requests[i++ % requests.size()]);
        return route && (*route)->GetOutboundTag() == "direct";
      }, 5, hits);
      std::snprintf(label, sizeof label, "PickRoute (%s), %d patterns", kind, size);
      Row(label, routed, naive_route, hits);
    }
  }
  return 0;
}
