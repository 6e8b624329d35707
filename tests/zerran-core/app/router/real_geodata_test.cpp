// The desktop template's rules over the geo data files the build makes from open data: names and
// addresses taken from the source lists themselves land where the rules send them.
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_routing.h"
#include "router_support.h"
#include "support/geodata_files.h"
#include "zerran-core/app/proxyman/outbound/manager.h"
#include "zerran-core/app/router/router.h"

namespace zerran::app::router {
namespace {

using namespace testing;

// Both ends belong to the range, and both are used as targets below.
struct SourceRange {
  std::string first;
  std::string last;
};

// Takes the address as a number with the first octet in the highest byte: 16777472 is 1 * 2^24 + 1
// * 2^8 and becomes 1.0.1.0.
std::string IPv4Text(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." + std::to_string((v >> 8) & 0xff) +
         "." + std::to_string(v & 0xff);
}

// The first range of the country range file whose code satisfies `want`, as address texts.
std::optional<SourceRange> FirstRange(const std::string& path, const std::function<bool(const std::string&)>& want) {
  std::ifstream in(path);
  std::string line;
  // One pattern serves both files: IPv4 ends are decimal numbers, IPv6 ends are address texts.
  // Lines of another shape, such as comments, do not match and are skipped.
  const std::regex row("([0-9a-f:.]+),([0-9a-f:.]+),([A-Z?]{2})");
  while (std::getline(in, line)) {
    std::smatch m;
    // The order matters, since the third group is filled only after a successful match.
    if (!std::regex_match(line, m, row) || !want(m[3].str())) continue;
    // A colon marks an IPv6 row, whose ends are already texts; IPv4 numbers are converted below.
    if (m[1].str().find(':') != std::string::npos) return SourceRange{m[1].str(), m[2].str()};
    return SourceRange{IPv4Text(static_cast<std::uint32_t>(std::stoul(m[1].str()))),
                       IPv4Text(static_cast<std::uint32_t>(std::stoul(m[2].str())))};
  }
  // Also the outcome for a file that cannot be opened, as getline then fails at once. The caller
  // asserts on it.
  return std::nullopt;
}

// The first line of `path` matching `pattern`, as its first group.
std::string FirstMatch(const std::string& path, const std::string& pattern) {
  std::ifstream in(path);
  std::string line;
  const std::regex re(pattern);
  while (std::getline(in, line)) {
    std::smatch m;
    // The whole line has to match, so a filter entry with anything after its closing ^ is passed
    // over; ||ads.example^ yields ads.example.
    if (std::regex_match(line, m, re)) return m[1].str();
  }
  return {};
}

TEST(RealGeoData, DesktopTemplateRoutesSourceEntries) {
  const auto is_cn = [](const std::string& cc) { return cc == "CN"; };
  const auto is_other = [](const std::string& cc) { return cc != "CN" && cc != "??"; };
  const auto cn4 = FirstRange(ZERRAN_GEODATA_TOR_GEOIP, is_cn);
  const auto cn6 = FirstRange(ZERRAN_GEODATA_TOR_GEOIP6, is_cn);
  const auto other4 = FirstRange(ZERRAN_GEODATA_TOR_GEOIP, is_other);
  const auto other6 = FirstRange(ZERRAN_GEODATA_TOR_GEOIP6, is_other);
  // Stops here when a source file lacks a needed row, before the optionals are dereferenced in the
  // table below.
  ASSERT_TRUE(cn4 && cn6 && other4 && other6);
  const std::string ad = FirstMatch(ZERRAN_GEODATA_FILTER_LIST, R"(\|\|([a-z0-9-]+\.[a-z0-9.-]+)\^)");
  const std::string cn_domain = FirstMatch(ZERRAN_GEODATA_CN_DOMAINS, R"(([a-z0-9-]+\.(com|net)))");
  ASSERT_FALSE(ad.empty());
  ASSERT_FALSE(cn_domain.empty());

  // Both geo loaders read the files.
  for (const char* loader : {"standard", "memconservative"}) {
    SCOPED_TRACE(loader);
    // Declared outside the block so that the finished record outlives the two environment
    // settings, which have to be in place while the template is built.
    pb::Config routing;
    {
      zerran::testing::ScopedEnv assets("zerran.location.asset", std::string(ZERRAN_GEODATA_DIR));
      zerran::testing::ScopedEnv geoloader("zerran.conf.geoloader", std::string(loader));
      routing = DesktopTemplateRouting();
    }
    auto dns = std::make_shared<FakeDNS>();
    Router router;
    auto init = router.Init(routing, dns, std::make_shared<proxyman::outbound::Manager>());
    ASSERT_TRUE(init) << init.error().Text();

    const std::pair<std::string, const char*> cases[] = {
        {ad, "block"},
        {"static." + ad, "block"},
        {cn_domain, "direct"},
        {"www." + cn_domain, "direct"},
        {cn4->first, "direct"},
        {cn4->last, "direct"},
        {cn6->first, "direct"},
        {cn6->last, "direct"},
        {other4->first, "proxy"},
        {other6->last, "proxy"},
        {"10.0.0.1", "direct"},
        {"192.168.1.1", "direct"},
        {"127.0.0.1", "direct"},
        {"fd00::1", "direct"},
        {"fe80::1", "direct"},
        {"www.other.org", "proxy"},
    };
    for (const auto& [host, want] : cases) {
      auto route = router.PickRoute(*MakeContext({.target = TCP(host)}));
      ASSERT_TRUE(route) << host << ": " << route.error().Text();
      EXPECT_EQ((*route)->GetOutboundTag(), want) << host;
    }
    // No name may be looked up: each domain above has to be decided by the lists and the final
    // rule, not by addresses it resolves to.
    EXPECT_EQ(dns->lookups, 0);
  }
}

}  // namespace
}  // namespace zerran::app::router
