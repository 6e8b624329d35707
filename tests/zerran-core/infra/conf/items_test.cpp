// The domain and IP item grammars, one table per grammar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/geodata_files.h"
#include "zerran-core/infra/conf/domain_list.h"
#include "zerran-core/infra/conf/ip_list.h"

namespace zerran::infra::conf {
namespace {

namespace router = ::zerran::core::app::router;
using ::testing::HasSubstr;
using zerran::testing::GeoIPBytes;
using zerran::testing::GeoSiteBytes;
using zerran::testing::MakeDomain;
using zerran::testing::TempAssetDir;

// Holds just the two fields the tables compare. Attributes such as "ads" are left out, so a row
// shows which entries an attribute filter kept, not the attributes themselves. The stream operator
// gives gtest something readable to print on a mismatch.
struct DomainPattern {
  router::Domain::Type type;
  std::string value;
  friend bool operator==(const DomainPattern&, const DomainPattern&) = default;
  friend std::ostream& operator<<(std::ostream& os, const DomainPattern& p) { return os << p.type << ":" << p.value; }
};

// Keeps the order of the list, so comparing the result with a table row checks the order of the
// entries as well as their content.
std::vector<DomainPattern> DomainPatterns(const geodata::DomainList& list) {
  std::vector<DomainPattern> out;
  for (const auto& d : list) out.push_back({d.type(), d.value()});
  return out;
}

// Writes the data files before each test. The list names inside them are upper case while most
// items ask in lower case, so finding a list at all depends on the parser ignoring case in the
// list name.
class ItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Just one of the two entries carries the attribute, which lets "geosite:cn@ads" (one pattern)
    // be told apart from "geosite:cn" (two).
    dir_.WriteBytes("geosite.dat", GeoSiteBytes({
                                       {"CN",
                                        {MakeDomain(router::Domain::RootDomain, "a.cn", {"ads"}),
                                         MakeDomain(router::Domain::Full, "b.cn")}},
                                   }));
    // A list under another file name, reachable only through the ext: and ext-domain: forms that
    // name the file.
    dir_.WriteBytes("mysite.dat", GeoSiteBytes({{"FRIENDS", {MakeDomain(router::Domain::Plain, "pal", {"close"}),
                                                             MakeDomain(router::Domain::Full, "far.example")}}}));
    // CN has one IPv4 and one IPv6 range, so the list test can check that both families survive
    // loading.
    dir_.WriteBytes("geoip.dat", GeoIPBytes({{"PRIVATE", {"10.0.0.0/8"}}, {"CN", {"1.0.1.0/24", "240e::/18"}}}));
    dir_.WriteBytes("myip.dat", GeoIPBytes({{"HOME", {"192.168.1.0/24"}}}));
  }

  common::Context ctx_;  // no loading environment: the standard loader
  TempAssetDir dir_;
};

TEST_F(ItemTest, DomainItems) {
  using T = router::Domain;
  // List items expand to as many patterns as the list holds; the other prefixes give exactly one.
  // An empty attribute, as in "geosite:cn@", filters nothing. Text with no known prefix becomes a
  // Plain pattern as a whole. For dotless the text is put between two runs of non-dots: "lan"
  // turns into ^[^.]*lan[^.]*$, and empty text into ^[^.]*$.
  const std::vector<std::pair<std::string, std::vector<DomainPattern>>> cases = {
      {"geosite:cn", {{T::RootDomain, "a.cn"}, {T::Full, "b.cn"}}},
      {"geosite:CN", {{T::RootDomain, "a.cn"}, {T::Full, "b.cn"}}},
      {"geosite:cn@ads", {{T::RootDomain, "a.cn"}}},
      {"geosite:cn@", {{T::RootDomain, "a.cn"}, {T::Full, "b.cn"}}},
      {"ext:mysite.dat:friends", {{T::Plain, "pal"}, {T::Full, "far.example"}}},
      {"ext-domain:mysite.dat:friends@close", {{T::Plain, "pal"}}},
      {"regexp:^a+\\.com$", {{T::Regex, "^a+\\.com$"}}},
      {"domain:example.com", {{T::RootDomain, "example.com"}}},
      {"full:www.example.com", {{T::Full, "www.example.com"}}},
      {"keyword:ads", {{T::Plain, "ads"}}},
      {"dotless:", {{T::Regex, "^[^.]*$"}}},
      {"dotless:lan", {{T::Regex, "^[^.]*lan[^.]*$"}}},
      {"example.org", {{T::Plain, "example.org"}}},
      {"Domain:x.y", {{T::Plain, "Domain:x.y"}}},  // prefixes are case-sensitive
  };
  for (const auto& [item, want] : cases) {
    auto got = ParseDomainRule(ctx_, item);
    // Has to be an ASSERT: the next check dereferences the result, which holds no list after a
    // failure.
    ASSERT_TRUE(got) << item << ": " << got.error().Text();
    EXPECT_EQ(DomainPatterns(*got), want) << item;
  }
}

TEST_F(ItemTest, DomainItemFailures) {
  // An error may wrap another one. top is the outermost message and cause is text from the
  // innermost; both are the same where nothing was wrapped.
  struct Case {
    std::string item;
    std::string top;
    std::string cause;
  };
  // The point at which a name turns out empty decides the shape of the error. "geosite:" has
  // nothing after the prefix and fails at once with the whole item in the message. "geosite:@ads"
  // has text after the prefix, and only when the attribute is cut off is the list name empty, so
  // the failure comes wrapped and names "@ads".
  const std::vector<Case> cases = {
      {"geosite:", "empty listname in rule: geosite:", "empty listname in rule: geosite:"},
      {"geosite:@ads", "failed to load geosite: @ads", "empty listname in rule: @ads"},
      {"geosite:us", "failed to load geosite: us", "list not found in geosite.dat: us"},
      {"ext:mysite.dat", "invalid external resource: ext:mysite.dat", "invalid external resource: ext:mysite.dat"},
      {"ext:a:b:c", "invalid external resource: ext:a:b:c", "invalid external resource: ext:a:b:c"},
      {"ext:nofile.dat:x", "failed to load external geosite: x from nofile.dat", "open "},
      {"ext-domain:mysite.dat:foes", "failed to load external geosite: foes from mysite.dat",
       "list not found in mysite.dat: foes"},
      {"regexp:", "empty regexp type of rule: regexp:", "empty regexp type of rule: regexp:"},
      {"domain:", "empty domain type of rule: domain:", "empty domain type of rule: domain:"},
      {"full:", "empty full domain type of rule: full:", "empty full domain type of rule: full:"},
      {"keyword:", "empty keyword type of rule: keyword:", "empty keyword type of rule: keyword:"},
      {"dotless:a.b", "substr in dotless rule should not contain a dot: a.b",
       "substr in dotless rule should not contain a dot: a.b"},
  };
  for (const auto& c : cases) {
    auto got = ParseDomainRule(ctx_, c.item);
    ASSERT_FALSE(got) << c.item;
    EXPECT_EQ(got.error().Message(), c.top) << c.item;
    // A substring match, because the message for a file that can't be opened goes on after "open "
    // with details the table doesn't fix.
    EXPECT_THAT(Cause(got.error()).Message(), HasSubstr(c.cause)) << c.item << ": " << got.error().Text();
  }
}

TEST_F(ItemTest, IPAddressesAndRanges) {
  // bytes is the address in network order, 4 bytes for IPv4 and 16 for IPv6; prefix is the mask
  // length, which is the full 32 or 128 when the item gives none.
  struct Case {
    std::string item;
    std::string bytes;
    std::uint32_t prefix;
  };
  // Fifteen zero bytes and a one: the address ::1 in its 16-byte form.
  const std::string v6_one = std::string(15, '\0') + "\x01";
  const std::vector<Case> cases = {
      {"10.0.0.0/8", std::string("\x0a\x00\x00\x00", 4), 8},
      {"10.1.2.3/8", std::string("\x0a\x01\x02\x03", 4), 8},  // bits past the mask kept
      {"1.2.3.4", "\x01\x02\x03\x04", 32},
      {"::1", v6_one, 128},
      {"::1/64", v6_one, 64},
      {"[::1]", v6_one, 128},
      {"1.2.3.4/0", "\x01\x02\x03\x04", 0},
  };
  for (const auto& c : cases) {
    auto got = ParseIP(c.item);
    ASSERT_TRUE(got) << c.item << ": " << got.error().Text();
    EXPECT_EQ(got->ip(), c.bytes) << c.item;
    EXPECT_EQ(got->prefix(), c.prefix) << c.item;
  }

  struct Bad {
    std::string item;
    std::string text;
  };
  // The address is judged before the mask: "example.com/8" has a valid mask, yet the message is
  // about the address and quotes the whole item. Mask errors quote only what follows the slash,
  // which may be nothing. The limits are 32 and 128 by family, so 33 and 129 are the first values
  // refused, and 99999999999 doesn't even fit in 32 bits.
  const std::vector<Bad> bad = {
      {"example.com", "unsupported address for router: example.com"},
      {"example.com/8", "unsupported address for router: example.com/8"},
      {"1.2.3.4/33", "invalid network mask for router: 33"},
      {"::1/129", "invalid network mask for router: 129"},
      {"1.2.3.4/x", "invalid network mask for router: x"},
      {"1.2.3.4/", "invalid network mask for router: "},
      {"1.2.3.4/-1", "invalid network mask for router: -1"},
      {"1.2.3.4/99999999999", "invalid network mask for router: 99999999999"},
  };
  for (const auto& c : bad) {
    auto got = ParseIP(c.item);
    ASSERT_FALSE(got) << c.item;
    EXPECT_EQ(got.error().Message(), c.text) << c.item;
  }
}

TEST_F(ItemTest, IPListKeepsNamedListsInOrderThenCustomRanges) {
  auto got = ToCidrList(ctx_, {"geoip:private", "8.8.8.8", "geoip:!cn", "ext-ip:myip.dat:!home", "ext:myip.dat:Home",
                               "fe80::/10"});
  ASSERT_TRUE(got) << got.error().Text();
  // Guards the loop below, which uses the same index for the result and for want.
  ASSERT_EQ(got->size(), 5);
  // Codes come out in upper case, and those from an ext file join file and list name: "myip.dat"
  // and "home" give MYIP.DAT_HOME. The flag is the leading "!". The same list asked for in both
  // senses stays as two entries; they are not merged.
  const std::vector<std::pair<std::string, bool>> want = {
      {"PRIVATE", false}, {"CN", true}, {"MYIP.DAT_HOME", true}, {"MYIP.DAT_HOME", false}, {"", false}};
  for (int i = 0; i < got->size(); ++i) {
    EXPECT_EQ(got->Get(i).country_code(), want[i].first) << i;
    EXPECT_EQ(got->Get(i).reverse_match(), want[i].second) << i;
  }
  EXPECT_EQ(got->Get(1).cidr_size(), 2);
  EXPECT_EQ(got->Get(2).cidr(0).prefix(), 24u);
  const auto& custom = got->Get(4);
  ASSERT_EQ(custom.cidr_size(), 2);
  EXPECT_EQ(custom.cidr(0).ip(), "\x08\x08\x08\x08");
  EXPECT_EQ(custom.cidr(1).prefix(), 10u);

  auto none = ToCidrList(ctx_, {"geoip:cn"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 1);  // no custom entry without custom ranges
}

TEST_F(ItemTest, IPListFailures) {
  struct Case {
    std::string item;
    std::string top;
    std::string cause;
  };
  // The "!" is taken off before the name is checked and looked up, so "geoip:!" counts as empty
  // and the failure for "!away" names just "away". A colon with nothing on one side
  // ("ext:myip.dat:" or "ext::home") gets a different error from the wrong number of parts.
  const std::vector<Case> cases = {
      {"geoip:", "empty country name in rule", "empty country name in rule"},
      {"geoip:!", "empty country name in rule", "empty country name in rule"},
      {"geoip:us", "failed to load geoip: us", "country not found in geoip.dat: us"},
      {"ext:myip.dat", "invalid external resource: ext:myip.dat", "invalid external resource: ext:myip.dat"},
      {"ext-ip:a:b:c", "invalid external resource: ext-ip:a:b:c", "invalid external resource: ext-ip:a:b:c"},
      {"ext:myip.dat:", "empty filename or empty country in rule", "empty filename or empty country in rule"},
      {"ext::home", "empty filename or empty country in rule", "empty filename or empty country in rule"},
      {"ext:myip.dat:!away", "failed to load geoip: away from myip.dat", "country not found in myip.dat: away"},
      {"ext:none.dat:home", "failed to load geoip: home from none.dat", "No such file or directory"},
      {"example.com", "invalid IP: example.com", "unsupported address for router: example.com"},
      {"10.0.0.0/33", "invalid IP: 10.0.0.0/33", "invalid network mask for router: 33"},
  };
  for (const auto& c : cases) {
    // A valid address goes first to show that one bad item fails the whole call instead of being
    // skipped.
    auto got = ToCidrList(ctx_, {"1.1.1.1", c.item});
    ASSERT_FALSE(got) << c.item;
    EXPECT_EQ(got.error().Message(), c.top) << c.item;
    EXPECT_THAT(Cause(got.error()).Message(), HasSubstr(c.cause)) << c.item << ": " << got.error().Text();
  }
}

}  // namespace
}  // namespace zerran::infra::conf
