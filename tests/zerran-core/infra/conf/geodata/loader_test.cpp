// Both geo loaders against the same small files: same lists, and each failure with its own text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/geodata_files.h"
#include "zerran-core/infra/conf/geodata/environment.h"
#include "zerran-core/infra/conf/geodata/loader.h"

namespace zerran::infra::conf::geodata {
namespace {

using ::testing::HasSubstr;
using zerran::testing::GeoIPBytes;
using zerran::testing::GeoSiteBytes;
using zerran::testing::MakeDomain;
using zerran::testing::TempAssetDir;

// Protobuf messages have no equality operator, so lists are compared by their serialised items.
// This covers fields that Values() leaves out, such as type and attributes, and it is sensitive to
// order.
template <typename List>
std::vector<std::string> Serialized(const List& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.SerializeAsString());
  return out;
}

std::vector<std::string> Values(const DomainList& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.value());
  return out;
}

// The parameter is the loader's registry name, so both loaders must pass the same expectations
// over the same two files.
class GeoLoaderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Codes are stored in upper case while the tests ask in mixed case. The attribute key appears
    // both as ads and ADS so that a case-sensitive comparison would lose one of the two domains.
    // EMPTY is there to tell a list without domains from a list that does not exist.
    dir_.WriteBytes("geosite.dat",
                    GeoSiteBytes({
                        {"ADS", {MakeDomain(router::Domain::Full, "ad.example")}},
                        {"CN",
                         {MakeDomain(router::Domain::RootDomain, "a.cn", {"ads"}),
                          MakeDomain(router::Domain::RootDomain, "b.cn"),
                          MakeDomain(router::Domain::Plain, "c", {"ADS", "shop"}),
                          MakeDomain(router::Domain::Regex, "^d$", {"shop"})}},
                        {"EMPTY", {}},
                    }));
    // CN mixes IPv4, IPv6 and an address without a prefix length; all three must come through as
    // separate ranges.
    dir_.WriteBytes("geoip.dat", GeoIPBytes({
                                     {"PRIVATE", {"10.0.0.0/8", "fc00::/7"}},
                                     {"CN", {"1.0.1.0/24", "240e::/18", "1.2.3.4"}},
                                 }));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use loader_
    // without checking it for null.
    auto loader = GetGeoDataLoader(GetParam());
    ASSERT_TRUE(loader) << loader.error().Text();
    loader_ = *loader;
  }

  TempAssetDir dir_;
  std::shared_ptr<Loader> loader_;
};

TEST_P(GeoLoaderTest, ListsAreFoundIgnoringCase) {
  for (const char* code : {"cn", "CN", "Cn"}) {
    auto site = loader_->LoadGeoSite(code);
    ASSERT_TRUE(site) << site.error().Text();
    EXPECT_EQ(Values(*site), (std::vector<std::string>{"a.cn", "b.cn", "c", "^d$"})) << code;
  }
  auto ip = loader_->LoadGeoIP("private");
  ASSERT_TRUE(ip) << ip.error().Text();
  ASSERT_EQ(ip->size(), 2);
  EXPECT_EQ(ip->Get(0).ip(), std::string("\x0a\x00\x00\x00", 4));
  EXPECT_EQ(ip->Get(0).prefix(), 8u);
  EXPECT_EQ(ip->Get(1).ip().size(), 16u);
  EXPECT_EQ(ip->Get(1).prefix(), 7u);

  // A list that exists but holds no domains is a success with an empty result, not a "not found"
  // error.
  auto empty = loader_->LoadSite("geosite.dat", "empty");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
}

TEST_P(GeoLoaderTest, AttributeFilter) {
  struct Case {
    std::string list;
    std::vector<std::string> want;
  };
  // Only a.cn and c carry ads, and only c and ^d$ carry shop, so cn@ads@shop leaves just c. In
  // cn@@shop@ the two empty names are dropped and shop alone filters. An attribute that no domain
  // has gives an empty list, not an error.
  const std::vector<Case> cases = {
      {"cn@ads", {"a.cn", "c"}},
      {"cn@ADS", {"a.cn", "c"}},        // names lower-cased, keys compared ignoring case
      {" cn @ ads ", {"a.cn", "c"}},    // parts trimmed
      {"cn@ads@shop", {"c"}},           // every attribute must be there
      {"cn@", {"a.cn", "b.cn", "c", "^d$"}},  // an empty name is dropped
      {"cn@@shop@", {"c", "^d$"}},
      {"cn@nothing", {}},
  };
  for (const auto& c : cases) {
    auto got = loader_->LoadGeoSiteWithAttr("geosite.dat", c.list);
    ASSERT_TRUE(got) << c.list << ": " << got.error().Text();
    EXPECT_EQ(Values(*got), c.want) << c.list;
  }
  // Nothing is left of the list name once the part before the first @ is trimmed. The message
  // quotes the rule as it was passed in, so the leading space of the second case must still be
  // there.
  for (const char* bad : {"@ads", " @ads", ""}) {
    auto got = loader_->LoadGeoSite(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), std::string("empty listname in rule: ") + bad);
  }
}

TEST_P(GeoLoaderTest, RepeatedLoadsGiveTheSameList) {
  // The memory-conservative loader answers the second time from its cache.
  auto first = loader_->LoadIP("geoip.dat", "cn");
  // The other spelling of the code must reach the same list, so a cache key may not depend on
  // case.
  auto second = loader_->LoadIP("geoip.dat", "CN");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Serialized(*first), Serialized(*second));
  EXPECT_EQ(first->size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Loaders, GeoLoaderTest, ::testing::Values("standard", "memconservative"));

// The same requests through both loaders give the same lists, including over a file whose
// entries write their code last, which the memory-conservative scan cannot read.
TEST(GeoLoaders, AgreeOnEveryList) {
  TempAssetDir dir;
  dir.WriteBytes("geosite.dat", GeoSiteBytes({
                                    {"A", {MakeDomain(router::Domain::Full, "x.a"), MakeDomain(router::Domain::Plain, "y")}},
                                    {"B", {MakeDomain(router::Domain::RootDomain, "b", {"k"})}},
                                    {"C", {}},
                                }));
  dir.WriteBytes("geoip.dat", GeoIPBytes({{"A", {"1.1.1.0/24"}}, {"B", {"::1", "2.2.0.0/16"}}}));
  // Code written after the ranges: legal wire data, but not in the data files' usual order.
  router::GeoIP late;
  *late.add_cidr() = zerran::testing::MakeCIDR("9.9.9.0/24");
  // The tag 0x0a announces field 1 as length-delimited and 0x04 its four bytes, which makes the
  // six appended here. Protobuf accepts fields in any order, so a full parse still sees the code
  // LATE.
  std::string entry = late.SerializeAsString() + std::string("\x0a\x04LATE", 6);
  router::GeoIPList first_entry;
  first_entry.add_entry()->set_country_code("FIRST");
  // Entries of a repeated field may simply be concatenated on the wire. The length is written as a
  // single byte, which is a valid varint only below 128, so the entry has to stay small. FIRST
  // comes before it so that the scan has to pass a well-formed entry first.
  std::string late_file = first_entry.SerializeAsString() + "\x0a" + static_cast<char>(entry.size()) + entry;
  dir.WriteBytes("late.dat", late_file);

  auto standard = GetGeoDataLoader("standard");
  auto conservative = GetGeoDataLoader("memconservative");
  ASSERT_TRUE(standard && conservative);
  for (const char* code : {"a", "B", "c"}) {
    auto s = (*standard)->LoadGeoSite(code);
    auto m = (*conservative)->LoadGeoSite(code);
    ASSERT_TRUE(s && m) << code;
    EXPECT_EQ(Serialized(*s), Serialized(*m)) << code;
  }
  for (const char* code : {"a", "b"}) {
    auto s = (*standard)->LoadGeoIP(code);
    auto m = (*conservative)->LoadGeoIP(code);
    ASSERT_TRUE(s && m) << code;
    EXPECT_EQ(Serialized(*s), Serialized(*m)) << code;
  }
  auto s = (*standard)->LoadIP("late.dat", "late");
  auto m = (*conservative)->LoadIP("late.dat", "late");
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(m) << m.error().Text();
  // Two empty lists would also compare equal, so the size is checked first.
  ASSERT_EQ(m->size(), 1);
  EXPECT_EQ(Serialized(*s), Serialized(*m));
}

// One request that must fail. The flag site selects LoadSite or LoadIP, top must equal the
// outermost message exactly, and inner only has to occur somewhere in the text of the whole chain.
struct FailureCase {
  std::string name;
  std::string loader;
  bool site;
  std::string file;
  std::string code;
  std::string top;    // the outermost message
  std::string inner;  // somewhere in the chain
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump
  // of the object's bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class GeoLoaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GeoLoaderFailure, Text) {
  const auto& c = GetParam();
  TempAssetDir dir;
  dir.WriteBytes("geosite.dat", GeoSiteBytes({{"CN", {MakeDomain(router::Domain::Full, "a")}}}));
  dir.WriteBytes("geoip.dat", GeoIPBytes({{"CN", {"1.0.0.0/8"}}}));
  // The first entry is complete by its length but ends in a stray 0xff. The second announces nine
  // bytes when only six follow, so XX can be recognised but not read whole. The literal is split
  // before CN because C is a hex digit and would otherwise be taken into the \x02 escape.
  dir.WriteBytes("corrupt.dat", std::string("\x0a\x05\x0a\x02" "CN\xff", 7) + std::string("\x0a\x09\x0a\x02" "XX\x12\x7f", 8));
  dir.WriteBytes("empty.dat", "");
  auto loader = GetGeoDataLoader(c.loader);
  ASSERT_TRUE(loader);
  // LoadSite and LoadIP return different result types, so only the error is carried out of the
  // branches and checked once below.
  Error err;
  if (c.site) {
    auto r = (*loader)->LoadSite(c.file, c.code);
    ASSERT_FALSE(r);
    err = r.error();
  } else {
    auto r = (*loader)->LoadIP(c.file, c.code);
    ASSERT_FALSE(r);
    err = r.error();
  }
  EXPECT_EQ(err.Message(), c.top) << err.Text();
  EXPECT_THAT(err.Text(), HasSubstr(c.inner));
}

// The memory-conservative loader puts the same "failed to decode" message on top for each kind of
// failure, so its real reason has to be looked for in the chain. The standard loader reports a
// missing list or a parse failure directly. The last argument turns the case names into test
// names, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, GeoLoaderFailure,
    ::testing::Values(
        FailureCase{"StandardMissingFile", "standard", true, "nofile.dat", "cn", "failed to open file: nofile.dat",
                    "No such file or directory"},
        FailureCase{"StandardMissingList", "standard", true, "geosite.dat", "us", "list not found in geosite.dat: us", ""},
        FailureCase{"StandardMissingCountry", "standard", false, "geoip.dat", "us", "country not found in geoip.dat: us", ""},
        FailureCase{"StandardCorrupt", "standard", false, "corrupt.dat", "xx", "proto: cannot parse invalid wire-format data", ""},
        FailureCase{"StandardEmptyFile", "standard", false, "empty.dat", "cn", "country not found in empty.dat: cn", ""},
        FailureCase{"ConservativeMissingFile", "memconservative", true, "nofile.dat", "cn",
                    "failed to decode geodata file: nofile.dat", "failed to open file: "},
        FailureCase{"ConservativeMissingList", "memconservative", true, "geosite.dat", "us",
                    "failed to decode geodata file: geosite.dat", "list us not found in geosite.dat"},
        FailureCase{"ConservativeMissingCountry", "memconservative", false, "geoip.dat", "us",
                    "failed to decode geodata file: geoip.dat", "country code us not found in geoip.dat"},
        FailureCase{"ConservativeCorrupt", "memconservative", false, "corrupt.dat", "xx",
                    "failed to decode geodata file: corrupt.dat", "proto: cannot parse invalid wire-format data"},
        FailureCase{"ConservativeEmptyFile", "memconservative", false, "empty.dat", "cn",
                    "failed to decode geodata file: empty.dat", "country code cn not found in empty.dat"}),
    [](const auto& info) { return info.param.name; });

// Every cut of a file either fails cleanly or, when the wanted entry is whole, gives that entry.
TEST(GeoLoaders, TruncatedFiles) {
  TempAssetDir dir;
  const std::string whole = GeoSiteBytes({
      {"A", {MakeDomain(router::Domain::Full, "one.a", {"x"})}},
      {"B", {MakeDomain(router::Domain::Plain, "two"), MakeDomain(router::Domain::Regex, "^3$")}},
  });
  dir.WriteBytes("geosite.dat", whole);
  auto reference = GetGeoDataLoader("standard");
  ASSERT_TRUE(reference);
  std::map<std::string, std::vector<std::string>> want;
  // The expected lists are read before the loop below overwrites the file with its shortened
  // forms.
  for (const char* code : {"A", "B"}) want[code] = Serialized(*(*reference)->LoadGeoSite(code));

  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    dir.WriteBytes("geosite.dat", whole.substr(0, cut));
    for (const char* name : {"standard", "memconservative"}) {
      // The path stays the same while the content changes, and the memory-conservative loader
      // caches by path and code. One loader object kept for all cuts could therefore answer from
      // an earlier one.
      auto loader = GetGeoDataLoader(name);
      ASSERT_TRUE(loader);
      for (const char* code : {"A", "B"}) {
        auto got = (*loader)->LoadGeoSite(code);
        // A failure is accepted without a look at its text, and the loaders need not agree on it.
        // What may not happen is a success with a partial list: a cut right after the first entry
        // may give A in full, but never a shortened B.
        if (got) {
          EXPECT_EQ(Serialized(*got), want[code]) << name << " cut " << cut << " " << code;
        }
      }
    }
  }
}

TEST(GeoLoaderRegistry, UnknownNames) {
  auto loader = GetGeoDataLoader("fastest");
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().Message(), "unable to locate GeoData loader fastest");

  zerran::testing::ScopedEnv env("zerran.conf.geoloader", "fastest");
  auto environment = NewLoadingEnvironment();
  ASSERT_FALSE(environment);
  // The outer message does not name the loader; the rejected name is found only in the wrapped
  // error, which Cause() reaches.
  EXPECT_EQ(environment.error().Message(), "unable to create geo data loader ");
  EXPECT_EQ(Cause(environment.error()).Message(), "unable to locate GeoData loader fastest");
}

TEST(GeoLoaderRegistry, EnvironmentChoosesTheLoader) {
  TempAssetDir dir;
  dir.WriteBytes("geoip.dat", GeoIPBytes({{"CN", {"1.0.0.0/8"}}}));
  // The dotted name takes precedence, so it is cleared in case the surrounding environment sets
  // it.
  zerran::testing::ScopedEnv dotted("zerran.conf.geoloader", std::nullopt);
  // The normalised name is read when the dotted one is not set.
  zerran::testing::ScopedEnv normalised("ZERRAN_CONF_GEOLOADER", "memconservative");
  auto environment = NewLoadingEnvironment();
  ASSERT_TRUE(environment) << environment.error().Text();
  const auto ctx = WithLoadingEnvironment(common::Context{}, *environment);
  // The pointers must be equal: the context hands back the environment's own loader, not another
  // one of the same kind, so whatever that loader has cached stays in use.
  EXPECT_EQ(GetGeoLoader(ctx), (*environment)->geo_loader);
  // The memory-conservative loader wraps its failures; that tells it apart.
  auto miss = GetGeoLoader(ctx)->LoadGeoIP("us");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().Message(), "failed to decode geodata file: geoip.dat");

  // Without an environment in the context, a standard loader is used.
  auto plain = GetGeoLoader(common::Context{})->LoadGeoIP("us");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "country not found in geoip.dat: us");
}

TEST(MemConservativeLoader, CachedEntryOutlivesTheFile) {
  TempAssetDir dir;
  dir.WriteBytes("geoip.dat", GeoIPBytes({{"CN", {"1.0.0.0/8"}}}));
  auto loader = GetGeoDataLoader("memconservative");
  ASSERT_TRUE(loader);
  // This load fills the cache; without it the request after the file's removal would have nothing
  // to answer from.
  ASSERT_TRUE((*loader)->LoadGeoIP("cn"));
  std::filesystem::remove(dir.File("geoip.dat"));
  auto again = (*loader)->LoadGeoIP("CN");  // same key: the path and code lower-cased
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->size(), 1);
  // This code was never loaded, so the cache cannot help and the missing file shows as a failure.
  EXPECT_FALSE((*loader)->LoadGeoIP("us"));
}

}  // namespace
}  // namespace zerran::infra::conf::geodata
