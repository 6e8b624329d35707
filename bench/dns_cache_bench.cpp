// Cached lookups of the DNS application against uncached ones, in the same run: a name server on
// a loopback port answers the first lookup of each name; every later one is answered from the
// cache. Prints lookups per second of each, median of the rounds.
//   zerran-dns-cache-bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zerran-core/app/dns/dns.h"
#include "zerran-core/app/dns/loopback_name_server.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/core/config.pb.h"

namespace {

namespace pb = ::zerran::core::app::dns;
using zerran::app::dns::testing::LoopbackNameServer;

// Lookups per second over the names, or 0 when one failed.
double Rate(zerran::app::dns::DNS& dns, const std::vector<std::string>& names) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& n : names) {
    if (!dns.LookupIP(n)) return 0;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(names.size()) / took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The resolver notes every lookup at Debug; printing them would be what is measured.
  zerran::common::log::RegisterHandler(nullptr);
  // The server answers a bounded number of queries: 150 names per round, IPv4 only (one query each).
  constexpr int kNames = 150;
  LoopbackNameServer server;
  pb::Config config;
  config.set_query_strategy(pb::USE_IP4);
  auto* s = config.add_name_server();
  s->mutable_address()->set_network(zerran::core::common::net::UDP);
  const auto ip = server.Endpoint().address().to_v4().to_bytes();
  s->mutable_address()->mutable_address()->set_ip(std::string(ip.begin(), ip.end()));
  s->mutable_address()->set_port(server.Endpoint().port());

  std::vector<double> uncached, cached;
  for (int r = 0; r < std::min(rounds, 6); ++r) {
    auto dns = zerran::app::dns::DNS::New({}, config);
    if (!dns) {
      std::fprintf(stderr, "%s\n", dns.error().Text().c_str());
      return 1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("host" + std::to_string(i) + ".round" + std::to_string(r) + ".test");
    uncached.push_back(Rate(**dns, names));
    // The same names many times over, from the cache.
    std::vector<std::string> again;
    for (int k = 0; k < 200; ++k) again.insert(again.end(), names.begin(), names.end());
    cached.push_back(Rate(**dns, again));
    if (uncached.back() == 0 || cached.back() == 0) {
      std::fprintf(stderr, "a lookup failed\n");
      return 1;
    }
  }
  const double c = Median(cached), u = Median(uncached);
  std::printf("%-40s %14s\n", "", "lookups/s");
  std::printf("%-40s %14.0f\n%-40s %14.0f\n%-40s %13.0fx\n", "cached (answer in the cache)", c,
              "uncached (one query to a loopback server)", u, "cached / uncached", c / u);
  std::printf("(%zu rounds of %d names; server queries %zu)\n", cached.size(), kNames, server.Seen().size());
  return 0;
}
