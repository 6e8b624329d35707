// The geo data builder's readers: ranges to CIDRs, the filter list's whole-domain rules, and a bad
// line of any source stopping the build with its file and line number.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/geodata_files.h"
#include "tools/geodata/filter_list.h"
#include "tools/geodata/list_file.h"
#include "tools/geodata/country_ranges.h"
#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::tools::geodata {
namespace {

using ::testing::HasSubstr;
using zerran::testing::TempAssetDir;

// Turns address text into raw bytes in network order, 4 for IPv4 and 16 for IPv6. The text must be
// a valid address, since the result is used without a check.
std::string Bytes(const std::string& address) { return infra::conf::ParseIP(address)->ip(); }

// Makes blocks readable in failure messages. IPv6 is shortened to its first two bytes, its last
// byte and the prefix, so 2001:db8::/32 becomes v6:2001...00/32 and a difference in the middle
// bytes would not show.
std::vector<std::string> Texts(const std::vector<router::CIDR>& cidrs) {
  std::vector<std::string> out;
  for (const auto& c : cidrs) {
    char text[64];
    const auto& ip = c.ip();
    if (ip.size() == 4) {
      // Where char is signed, a byte such as 255 would otherwise be widened as a negative number
      // and print as 4294967295.
      std::snprintf(text, sizeof text, "%u.%u.%u.%u/%u", static_cast<unsigned char>(ip[0]),
                    static_cast<unsigned char>(ip[1]), static_cast<unsigned char>(ip[2]),
                    static_cast<unsigned char>(ip[3]), c.prefix());
    } else {
      std::snprintf(text, sizeof text, "v6:%02x%02x...%02x/%u", static_cast<unsigned char>(ip[0]),
                    static_cast<unsigned char>(ip[1]), static_cast<unsigned char>(ip[15]), c.prefix());
    }
    out.emplace_back(text);
  }
  return out;
}

TEST(RangeToCIDRs, FewestBlocksCoveringExactly) {
  struct Case {
    std::string first, last;
    std::vector<std::string> want;
  };
  // Ranges that end at the highest address have no next address to step to, and a full range holds
  // 2^32 or 2^128 addresses, one more than an integer of the address's own width can hold. These
  // cases guard the loop's end and its size arithmetic.
  const Case cases[] = {
      {"1.0.1.0", "1.0.1.255", {"1.0.1.0/24"}},
      {"1.0.0.1", "1.0.0.1", {"1.0.0.1/32"}},
      {"1.0.0.1", "1.0.0.6", {"1.0.0.1/32", "1.0.0.2/31", "1.0.0.4/31", "1.0.0.6/32"}},
      {"10.0.0.0", "10.0.3.255", {"10.0.0.0/22"}},
      {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
      {"255.255.255.254", "255.255.255.255", {"255.255.255.254/31"}},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"v6:0000...00/0"}},
      {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", {"v6:2001...00/32"}},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"v6:ffff...fe/127"}},
  };
  for (const auto& c : cases) {
    auto cidrs = RangeToCIDRs({Bytes(c.first), Bytes(c.last)});
    ASSERT_TRUE(cidrs) << c.first << ": " << cidrs.error().Text();
    EXPECT_EQ(Texts(*cidrs), c.want) << c.first << " - " << c.last;
  }
  // A reversed range and one that mixes IPv4 with IPv6 are errors, not empty lists.
  EXPECT_FALSE(RangeToCIDRs({Bytes("1.0.0.2"), Bytes("1.0.0.1")}));
  EXPECT_FALSE(RangeToCIDRs({Bytes("1.0.0.2"), Bytes("::1")}));
}

TEST(CountryRanges, JoinedPerCountryAndFiltered) {
  TempAssetDir dir;
  dir.WriteBytes("geoip",
                 "# header\n"
                 "16777216,16777471,AU\n"     // 1.0.0.0 - 1.0.0.255
                 "16777472,16777727,CN\n"     // 1.0.1.0 - 1.0.1.255
                 "16777728,16778239,CN\n"     // 1.0.2.0 - 1.0.3.255, touches the one before
                 "16778240,16778495,??\n");   // no country: left out
  // IPv6 bounds are written as addresses instead of numbers. This file's CN range must join the CN
  // entry of the first file.
  dir.WriteBytes("geoip6", "2001:2::,2001:2:0:ffff:ffff:ffff:ffff:ffff,CN\n");
  // An empty country list means no filter.
  auto all = ReadCountryRanges({dir.File("geoip"), dir.File("geoip6")}, {});
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].country_code(), "AU");
  EXPECT_EQ((*all)[1].country_code(), "CN");
  std::vector<router::CIDR> cn((*all)[1].cidr().begin(), (*all)[1].cidr().end());
  EXPECT_EQ(Texts(cn), (std::vector<std::string>{"1.0.1.0/24", "1.0.2.0/23", "v6:2001...00/48"}));

  // Asked for in lower case, matched and returned in upper case.
  auto only_cn = ReadCountryRanges({dir.File("geoip")}, {"cn"});
  ASSERT_TRUE(only_cn) << only_cn.error().Text();
  ASSERT_EQ(only_cn->size(), 1u);
  EXPECT_EQ((*only_cn)[0].country_code(), "CN");

  // A requested country without ranges stops the build, so a mistyped code cannot yield a silently
  // empty entry.
  auto missing = ReadCountryRanges({dir.File("geoip")}, {"zz"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr("no ranges for country ZZ"));
}

TEST(FilterList, OnlyWholeDomainRules) {
  // An empty second value means that the rule gives no domain. Rules that block only part of a
  // site's traffic have to be dropped, because a domain entry would block the whole site.
  const std::pair<std::string, std::string> rules[] = {
      {"||ads.example^", "ads.example"},
      {"||Tracker.Example.NET^", "tracker.example.net"},
      {"||ads.example^$third-party", ""},  // only some requests
      {"||ads.example/banner^", ""},       // a path
      {"||ads.*^", ""},                    // a wildcard
      {"||example^", ""},                  // a bare top-level name
      {"|https://ads.example^", ""},
      {"example.com##.ad-box", ""},
      {"/banner/*/img^", ""},
  };
  for (const auto& [rule, want] : rules) {
    EXPECT_EQ(BlockedDomain(rule).value_or(""), want) << rule;
  }

  TempAssetDir dir;
  // The exception for ok.example comes after the rule it cancels, so the whole list has to be read
  // before the result is settled. c.example is dropped for its option.
  dir.WriteBytes("list.txt",
                 "[Adblock Plus 2.0]\n! comment\n||b.example^\n||a.example^\n||ok.example^\n"
                 "@@||ok.example^\n||c.example^$script\n");
  auto site = ReadFilterList({"category-ads-all", dir.File("list.txt")});
  ASSERT_TRUE(site) << site.error().Text();
  EXPECT_EQ(site->country_code(), "CATEGORY-ADS-ALL");
  std::vector<std::string> names;
  for (const auto& d : site->domain()) {
    // The || form covers a domain together with its subdomains, so the entry must be of the
    // root-domain type and not an exact match.
    EXPECT_EQ(d.type(), router::Domain::RootDomain);
    names.push_back(d.value());
  }
  // Sorted by name: the file lists b.example first.
  EXPECT_EQ(names, (std::vector<std::string>{"a.example", "b.example"}));

  // A list that leaves no usable rule is an error instead of an empty site.
  dir.WriteBytes("none.txt", "! only comments\n||x.example^$popup\n");
  auto none = ReadFilterList({"ads", dir.File("none.txt")});
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr("no whole-domain rules"));
}

// Each source with one bad line after good ones: the build stops naming the file, the line
// number and what is wrong.
TEST(SourceLines, BadLineNamedWithItsNumber) {
  // Selects the reader that a case is given to.
  enum Kind { kSite, kIP, kCountries };
  struct Case {
    Kind kind;
    std::string text;
    std::string line;  // ":N"
    std::string want;
  };
  const Case cases[] = {
      {kSite, "# cn\nexample.cn\n\nexa mple.cn\n", ":4", "not a host name: exa mple.cn"},
      {kSite, "example.cn\nfull:\n", ":2", "empty pattern"},
      {kSite, "example.cn  # trailing comment\nexample..cn\n", ":2", "not a host name: example..cn"},
      {kIP, "10.0.0.0/8  # private\n10.0.0.0/33\n", ":2", "invalid network mask for router: 33"},
      {kIP, "::1\nnot-an-address\n", ":2", "unsupported address for router: not-an-address"},
      {kCountries, "16777216,16777471,AU\n16777472,16778239\n", ":2", "expected first,last,CC"},
      {kCountries, "16777216,16777471,AU\n5,3,CN\n", ":2", "range ends before it starts"},
      {kCountries, "16777216,16777471,AU\n4294967296,4294967296,CN\n", ":2", "not an IPv4 number"},
      {kCountries, "2001::,2001::zz,CN\n", ":1", "not an IPv6 address: 2001::zz"},
      {kCountries, "1,2,CN\n3,4,China\n", ":2", "expected a two-letter country code, got China"},
  };
  for (const auto& c : cases) {
    TempAssetDir dir;
    dir.WriteBytes("list.txt", c.text);
    const NamedFile file{"x", dir.File("list.txt")};
    std::string text;
    // The readers return different result types, so each branch checks its own failure and brings
    // the error down to text for the shared checks.
    switch (c.kind) {
      case kSite: {
        auto r = BuildSiteFile({file});
        ASSERT_FALSE(r) << c.text;
        text = r.error().Text();
        break;
      }
      case kIP: {
        auto r = BuildIPFile({file});
        ASSERT_FALSE(r) << c.text;
        text = r.error().Text();
        break;
      }
      case kCountries: {
        auto r = ReadCountryRanges({file.path}, {});
        ASSERT_FALSE(r) << c.text;
        text = r.error().Text();
        break;
      }
    }
    // The separator after the number makes the match exact; without it, :2 would also accept :21.
    EXPECT_THAT(text, HasSubstr(file.path + c.line + " > ")) << c.text;
    EXPECT_THAT(text, HasSubstr(c.want)) << c.text;
  }
}

}  // namespace
}  // namespace zerran::tools::geodata
