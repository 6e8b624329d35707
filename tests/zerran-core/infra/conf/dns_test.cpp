// The "dns" section built into zerran.core.app.dns.Config: top-level values, name server entries,
// host mappings, and every failure text, over small geo files in a temporary asset folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/geodata_files.h"
#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/infra/conf/dns.h"

namespace zerran::infra::conf {
namespace {

namespace dns = ::zerran::core::app::dns;
namespace router = ::zerran::core::app::router;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zerran::testing::GeoIPBytes;
using zerran::testing::GeoSiteBytes;
using zerran::testing::MakeDomain;
using zerran::testing::ScopedEnv;
using zerran::testing::TempAssetDir;

// Takes the text of the section alone, without the surrounding document. The builder returns a
// pointer to a general message, so the concrete type is checked here and a mismatch is turned into
// an error instead of a crash. The message is returned as a copy, because its owner goes away at
// the end of the function.
Result<dns::Config> BuildDnsText(const std::string& text) {
  auto built = BuildDNSConfig(Json::parse(text));
  if (!built) return unexpected(std::move(built.error()));
  const auto* config = dynamic_cast<const dns::Config*>(built->get());
  if (config == nullptr) return unexpected(Error({}, "not a zerran.core.app.dns.Config"));
  return *config;
}

// The messages of an error and its causes, outermost first.
std::vector<std::string> Messages(const Error& err) {
  std::vector<std::string> out;
  // Follows the chain until Inner() gives null, which marks the innermost cause.
  for (const Error* e = &err; e != nullptr; e = e->Inner()) out.push_back(e->Message());
  return out;
}

// Builds a byte string from plain integers. Values over 127 need no cast at the call, and zero
// bytes are kept: Bytes({10, 0, 0, 1}) has length 4.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int v : b) out.push_back(static_cast<char>(v));
  return out;
}

// The address ::1 in network order, fifteen zero bytes and a one.
const std::string kIPv6Loopback = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

// A common shape for static host mappings and name server domains, which are separate message
// types. It lets both be compared with the same kind of list.
struct HostPattern {
  // The enum value is held as a plain int, so that either message's type field fits.
  int type;
  std::string domain;
  friend bool operator==(const HostPattern&, const HostPattern&) = default;
  // Used by the test library to print a mismatch as type and domain, such as "0:example.com",
  // instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const HostPattern& p) { return os << p.type << ":" << p.domain; }
};

std::vector<HostPattern> PatternsOf(const dns::Config& c) {
  std::vector<HostPattern> out;
  for (const auto& m : c.static_hosts()) out.push_back({m.type(), m.domain()});
  return out;
}

// The same conversion for the domains of one name server; the overload is chosen by the argument.
std::vector<HostPattern> PatternsOf(const dns::NameServer& ns) {
  std::vector<HostPattern> out;
  for (const auto& d : ns.prioritized_domain()) out.push_back({d.type(), d.domain()});
  return out;
}

// Gives each test its own folder of small geo files. The tests share these lists, so adding or
// removing an entry here changes the expected counts and sequences in several of them.
class DNSConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CN has one entry of each match kind, and just the first carries the "ads" attribute. So
    // "geosite:cn" gives four patterns and "geosite:cn@ads" one. BROKEN holds a type number that
    // the builder does not know, put there by a cast to reach the "unknown domain type" failure.
    dir_.WriteBytes("geosite.dat", GeoSiteBytes({
                                       {"CN",
                                        {MakeDomain(router::Domain::RootDomain, "a.cn", {"ads"}),
                                         MakeDomain(router::Domain::Full, "b.cn"),
                                         MakeDomain(router::Domain::Plain, "kw"),
                                         MakeDomain(router::Domain::Regex, "^r\\.cn$")}},
                                       {"BROKEN", {MakeDomain(static_cast<router::Domain::Type>(7), "x")}},
                                   }));
    // A second file, reached with "ext:mysite.dat:friends". Its first entry alone has the "close"
    // attribute.
    dir_.WriteBytes("mysite.dat", GeoSiteBytes({{"FRIENDS", {MakeDomain(router::Domain::Plain, "pal", {"close"}),
                                                             MakeDomain(router::Domain::Full, "far.example")}}}));
    // One IPv4 and one IPv6 range, so "geoip:cn" must come out with two ranges.
    dir_.WriteBytes("geoip.dat", GeoIPBytes({{"CN", {"1.0.1.0/24", "240e::/18"}}}));
  }

  // A member of the fixture, so it exists before SetUp writes to it and lasts for the whole test.
  TempAssetDir dir_;
};

// An empty section must build to the same bytes as an untouched message, so no default is written
// out explicitly.
TEST_F(DNSConfigTest, TopLevelValues) {
  auto empty = BuildDnsText("{}");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->SerializeAsString(), dns::Config().SerializeAsString());
  // A null section is accepted and does not count as a type error.
  ASSERT_TRUE(BuildDnsText("null"));

  auto full = BuildDnsText(R"({"tag": "dns-in", "clientIp": "1.2.3.4", "disableCache": true,
                            "disableFallback": true, "disableFallbackIfMatch": true, "queryStrategy": "UseIPv4"})");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->tag(), "dns-in");
  // The address is stored as four raw bytes, not as text.
  EXPECT_EQ(full->client_ip(), Bytes({1, 2, 3, 4}));
  EXPECT_TRUE(full->disable_cache());
  EXPECT_TRUE(full->disable_fallback());
  EXPECT_TRUE(full->disable_fallback_if_match());
  EXPECT_EQ(full->query_strategy(), dns::USE_IP4);
  EXPECT_EQ(full->name_servers_size(), 0);  // the older forms are never produced
  EXPECT_EQ(full->hosts_size(), 0);

  // Each switch is its own: the longer key does not set the shorter one.
  auto one = BuildDnsText(R"({"disableFallbackIfMatch": true, "clientIp": "::1"})");
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->disable_fallback());
  EXPECT_TRUE(one->disable_fallback_if_match());
  // An IPv6 client address takes sixteen bytes in the same field.
  EXPECT_EQ(one->client_ip(), kIPv6Loopback);
}

// The strategy is matched as a whole word without regard to case. A word that matches nothing
// gives USE_IP instead of an error, so a misspelling is not reported.
TEST_F(DNSConfigTest, QueryStrategyWords) {
  std::vector<std::pair<std::string, dns::QueryStrategy>> cases;
  // Eight stems with 4 or 6 at the end make sixteen accepted spellings.
  for (const char* stem : {"useip", "useipv", "use_ip", "use_ipv", "use_ip_v", "use-ip", "use-ipv", "use-ip-v"}) {
    cases.emplace_back(std::string(stem) + "4", dns::USE_IP4);
    cases.emplace_back(std::string(stem) + "6", dns::USE_IP6);
  }
  // The first three rows check upper and mixed case. The rest fall back to USE_IP, most of them
  // near misses: "use_ip_4" has a separator before the digit but no "v", "useip46" has a digit too
  // many, and " useip4" shows that spaces are not trimmed.
  const std::vector<std::pair<std::string, dns::QueryStrategy>> others = {
      {"UseIPv4", dns::USE_IP4}, {"USE-IP-V6", dns::USE_IP6}, {"Use_IP6", dns::USE_IP6}, {"useip", dns::USE_IP},
      {"UseIP", dns::USE_IP},     {"", dns::USE_IP},          {"use_ip_4", dns::USE_IP},  {"ip4", dns::USE_IP},
      {"useipv5", dns::USE_IP},   {"useip46", dns::USE_IP},   {"4", dns::USE_IP},         {" useip4", dns::USE_IP},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  for (const auto& [word, want] : cases) {
    // The text is produced by the JSON library, which quotes the word. The nested braces make an
    // object with one member.
    auto built = BuildDnsText(Json{{"queryStrategy", word}}.dump());
    ASSERT_TRUE(built) << word;
    EXPECT_EQ(built->query_strategy(), want) << word;
  }
}

// A server may be a bare string or an object, and both must end in the same message shape.
TEST_F(DNSConfigTest, ServerForms) {
  struct Case {
    // Raw JSON, pasted into the "servers" array as it stands, so strings bring their own quotes.
    const char* entry;
    std::string ip;      // set for an IP address
    std::string domain;  // set for a domain address
    std::uint32_t port;
    std::string client_ip;
    bool skip_fallback;
  };
  // An IP address goes into the ip field; other text, whole URLs included, is kept as a domain.
  // Key case does not matter ("Address", "PORT"), unknown keys are ignored, and "clientIp2" must
  // not be mistaken for "clientIp". Without a port the value is 0, and 65535 is the highest one
  // accepted; 65536 is among the failures below.
  const std::vector<Case> cases = {
      {R"("8.8.8.8")", Bytes({8, 8, 8, 8}), "", 0, "", false},
      {R"("::1")", kIPv6Loopback, "", 0, "", false},
      {R"("localhost")", "", "localhost", 0, "", false},
      {R"("https://dns.example/dns-query")", "", "https://dns.example/dns-query", 0, "", false},
      {R"({"address": "1.1.1.1", "port": 5353})", Bytes({1, 1, 1, 1}), "", 5353, "", false},
      {R"({"Address": "fakedns", "PORT": 65535, "skipFallback": true})", "", "fakedns", 65535, "", true},
      {R"({"address": "tcp://9.9.9.9", "clientIp": "5.6.7.8", "unknown": 1})", "", "tcp://9.9.9.9", 0,
       Bytes({5, 6, 7, 8}), false},
      {R"({"address": "1.1.1.1", "clientIp": "::1", "clientIp2": "x"})", Bytes({1, 1, 1, 1}), "", 0, kIPv6Loopback,
       false},
  };
  for (const auto& c : cases) {
    auto built = BuildDnsText(std::string(R"({"servers": [)") + c.entry + "]}");
    ASSERT_TRUE(built) << c.entry << ": " << built.error().Text();
    ASSERT_EQ(built->name_server_size(), 1) << c.entry;
    const auto& ns = built->name_server(0);
    EXPECT_EQ(ns.address().network(), core::common::net::UDP) << c.entry;
    // Address fields that are not set read as empty strings, so this check and the next also prove
    // that the other form was not filled in.
    EXPECT_EQ(ns.address().address().ip(), c.ip) << c.entry;
    EXPECT_EQ(ns.address().address().domain(), c.domain) << c.entry;
    EXPECT_EQ(ns.address().port(), c.port) << c.entry;
    EXPECT_EQ(ns.client_ip(), c.client_ip) << c.entry;
    EXPECT_EQ(ns.skip_fallback(), c.skip_fallback) << c.entry;
    EXPECT_EQ(ns.prioritized_domain_size(), 0) << c.entry;
    EXPECT_EQ(ns.geoip_size(), 0) << c.entry;
  }
}

// Strings and objects are mixed on purpose: the two forms must not be grouped apart.
TEST_F(DNSConfigTest, ServersKeepTheirOrder) {
  auto built = BuildDnsText(R"({"servers": ["1.1.1.1", {"address": "localhost"}, "2.2.2.2"]})");
  ASSERT_TRUE(built) << built.error().Text();
  ASSERT_EQ(built->name_server_size(), 3);
  EXPECT_EQ(built->name_server(0).address().address().ip(), Bytes({1, 1, 1, 1}));
  EXPECT_EQ(built->name_server(1).address().address().domain(), "localhost");
  EXPECT_EQ(built->name_server(2).address().address().ip(), Bytes({2, 2, 2, 2}));
}

// One rule can expand to several patterns. The patterns go into one flat list, and each rule's
// text is stored beside it with the number of patterns it produced.
TEST_F(DNSConfigTest, ServerDomainsBecomePrioritizedDomainsAndOriginalRules) {
  auto built = BuildDnsText(R"({"servers": [{"address": "1.1.1.1", "domains": [
      "domain:example.com", "full:www.example.com", "keyword:shop", "regexp:^api\\.", "plain",
      "geosite:cn", "geosite:cn@ads", "ext:mysite.dat:friends", "dotless:", "dotless:intra"]}]})");
  ASSERT_TRUE(built) << built.error().Text();
  const auto& ns = built->name_server(0);
  // Rules expand in the order written and duplicates stay: a.cn appears once for "geosite:cn" and
  // again for "geosite:cn@ads". A rule without a prefix is a keyword here, unlike a host key,
  // where it is a full match. "dotless:" becomes a regular expression for names without a dot,
  // with the given text allowed anywhere inside.
  EXPECT_THAT(PatternsOf(ns), ElementsAreArray(std::vector<HostPattern>{
                                  {dns::Subdomain, "example.com"},
                                  {dns::Full, "www.example.com"},
                                  {dns::Keyword, "shop"},
                                  {dns::Regex, "^api\\."},
                                  {dns::Keyword, "plain"},
                                  {dns::Subdomain, "a.cn"},
                                  {dns::Full, "b.cn"},
                                  {dns::Keyword, "kw"},
                                  {dns::Regex, "^r\\.cn$"},
                                  {dns::Subdomain, "a.cn"},
                                  {dns::Keyword, "pal"},
                                  {dns::Full, "far.example"},
                                  {dns::Regex, "^[^.]*$"},
                                  {dns::Regex, "^[^.]*intra[^.]*$"},
                              }));
  // The sizes add up to the fourteen patterns above, which lets a pattern be traced to its rule by
  // counting. The five single rules cover patterns 0 to 4, "geosite:cn" covers 5 to 8,
  // "geosite:cn@ads" is 9, and "ext:mysite.dat:friends" covers 10 and 11.
  std::vector<std::pair<std::string, std::uint32_t>> rules;
  for (const auto& r : ns.original_rules()) rules.emplace_back(r.rule(), r.size());
  EXPECT_THAT(rules, ElementsAre(std::pair<std::string, std::uint32_t>{"domain:example.com", 1},
                                 std::pair<std::string, std::uint32_t>{"full:www.example.com", 1},
                                 std::pair<std::string, std::uint32_t>{"keyword:shop", 1},
                                 std::pair<std::string, std::uint32_t>{"regexp:^api\\.", 1},
                                 std::pair<std::string, std::uint32_t>{"plain", 1},
                                 std::pair<std::string, std::uint32_t>{"geosite:cn", 4},
                                 std::pair<std::string, std::uint32_t>{"geosite:cn@ads", 1},
                                 std::pair<std::string, std::uint32_t>{"ext:mysite.dat:friends", 2},
                                 std::pair<std::string, std::uint32_t>{"dotless:", 1},
                                 std::pair<std::string, std::uint32_t>{"dotless:intra", 1}));
}

// The expected addresses may be a JSON list or one string separated by commas, and both must give
// the same result.
TEST_F(DNSConfigTest, ServerExpectedIPs) {
  for (const char* list : {R"(["10.0.0.0/8", "geoip:cn", "::1"])", R"("10.0.0.0/8,geoip:cn,::1")"}) {
    auto built = BuildDnsText(std::string(R"({"servers": [{"address": "1.1.1.1", "expectIps": )") + list + "}]}");
    ASSERT_TRUE(built) << list << ": " << built.error().Text();
    const auto& ns = built->name_server(0);
    // Named lists first, then one entry holding every custom range.
    ASSERT_EQ(ns.geoip_size(), 2) << list;
    // The list is asked for as "cn" and comes out under the upper-case code.
    EXPECT_EQ(ns.geoip(0).country_code(), "CN");
    EXPECT_EQ(ns.geoip(0).cidr_size(), 2);
    // An empty country code marks the entry that gathers the custom ranges.
    EXPECT_EQ(ns.geoip(1).country_code(), "");
    ASSERT_EQ(ns.geoip(1).cidr_size(), 2);
    EXPECT_EQ(ns.geoip(1).cidr(0).ip(), Bytes({10, 0, 0, 0}));
    EXPECT_EQ(ns.geoip(1).cidr(0).prefix(), 8u);
    EXPECT_EQ(ns.geoip(1).cidr(1).ip(), kIPv6Loopback);
    // A bare address gets the full prefix length, 128 bits for IPv6.
    EXPECT_EQ(ns.geoip(1).cidr(1).prefix(), 128u);
  }
}

// Shows how the prefix of a host key selects the match kind, and that a list key produces one
// mapping per entry.
TEST_F(DNSConfigTest, HostKeyPrefixes) {
  struct Case {
    std::string key;
    std::vector<HostPattern> want;
  };
  // A prefix counts just when it is known and ends in a colon, so "ext-domain:mysite.dat:friends"
  // is matched whole even though it starts like one. List names ignore case ("geosite:CN@ads"),
  // and the part after "@" keeps the entries with that attribute: one of four for "ads", one of
  // two for "close".
  const std::vector<Case> cases = {
      {"example.com", {{dns::Full, "example.com"}}},
      {"keyword", {{dns::Full, "keyword"}}},  // no prefix: the whole key, even a prefix-like word
      {"ext-domain:mysite.dat:friends", {{dns::Full, "ext-domain:mysite.dat:friends"}}},
      {"domain:example.com", {{dns::Subdomain, "example.com"}}},
      {"full:www.example.com", {{dns::Full, "www.example.com"}}},
      {"keyword:shop", {{dns::Keyword, "shop"}}},
      {"regexp:^a.*\\.com$", {{dns::Regex, "^a.*\\.com$"}}},
      {"dotless:", {{dns::Regex, "^[^.]*$"}}},
      {"dotless:nas", {{dns::Regex, "^[^.]*nas[^.]*$"}}},
      {"geosite:cn",
       {{dns::Subdomain, "a.cn"}, {dns::Full, "b.cn"}, {dns::Keyword, "kw"}, {dns::Regex, "^r\\.cn$"}}},
      {"geosite:CN@ads", {{dns::Subdomain, "a.cn"}}},
      {"ext:mysite.dat:friends", {{dns::Keyword, "pal"}, {dns::Full, "far.example"}}},
      {"ext:mysite.dat:friends@close", {{dns::Keyword, "pal"}}},
  };
  for (const auto& c : cases) {
    // The inner braces make an object with the tested key, which leaves the escaping of
    // backslashes in the regexp key to the JSON library.
    auto built = BuildDnsText(Json{{"hosts", {{c.key, "10.0.0.1"}}}}.dump());
    ASSERT_TRUE(built) << c.key << ": " << built.error().Text();
    EXPECT_THAT(PatternsOf(*built), ElementsAreArray(c.want)) << c.key;
    for (const auto& m : built->static_hosts()) {
      EXPECT_THAT(m.ip(), ElementsAre(Bytes({10, 0, 0, 1}))) << c.key;  // every mapping of a key gets the value
      EXPECT_EQ(m.proxied_domain(), "") << c.key;
    }
  }
}

// A host maps either to addresses or to another domain, never to both.
TEST_F(DNSConfigTest, HostValues) {
  struct Case {
    const char* value;
    std::vector<std::string> ips;
    std::string proxied;
  };
  const std::vector<Case> cases = {
      {R"("1.2.3.4")", {Bytes({1, 2, 3, 4})}, ""},
      {R"("::1")", {kIPv6Loopback}, ""},
      {R"("::ffff:1.2.3.4")", {Bytes({1, 2, 3, 4})}, ""},  // a mapped IPv4 address is IPv4
      {R"("real.example")", {}, "real.example"},
      {R"(["1.2.3.4", "::1"])", {Bytes({1, 2, 3, 4}), kIPv6Loopback}, ""},
      {R"(["1.2.3.4", "first.example", "5.6.7.8", "second.example"])", {}, "first.example"},
      {R"(["only.example"])", {}, "only.example"},
      {R"([])", {}, ""},
  };
  for (const auto& c : cases) {
    // The key is one that expands to a single mapping, so index 0 is the one under test.
    auto built = BuildDnsText(std::string(R"({"hosts": {"domain:a.com": )") + c.value + "}}");
    ASSERT_TRUE(built) << c.value << ": " << built.error().Text();
    ASSERT_EQ(built->static_hosts_size(), 1) << c.value;
    const auto& m = built->static_hosts(0);
    // For rows with no addresses this also requires the list to be empty.
    EXPECT_THAT(m.ip(), ElementsAreArray(c.ips)) << c.value;
    EXPECT_EQ(m.proxied_domain(), c.proxied) << c.value;
  }
}

// Mappings are sorted by key and not kept in document order, which makes the built message the
// same however the keys were written down.
TEST_F(DNSConfigTest, HostsFollowTheByteOrderOfTheirKeys) {
  auto built = BuildDnsText(R"({"hosts": {"b.com": "1.1.1.1", "\u00e9.com": "3.3.3.3", "a.com": "2.2.2.2",
                                       "B.com": "4.4.4.4", "full:z.com": "5.5.5.5", "geosite:cn@ads": "6.6.6.6"}})");
  ASSERT_TRUE(built) << built.error().Text();
  // Upper case before lower case, and a byte of 0x80 or more after every ASCII byte.
  EXPECT_THAT(PatternsOf(*built), ElementsAre(HostPattern{dns::Full, "B.com"}, HostPattern{dns::Full, "a.com"},
                                              HostPattern{dns::Full, "b.com"}, HostPattern{dns::Full, "z.com"},
                                              HostPattern{dns::Subdomain, "a.cn"}, HostPattern{dns::Full, "\xc3\xa9.com"}));
  // Values must move with their keys: B.com is fourth in the document but first here, and still
  // has its own address.
  EXPECT_EQ(built->static_hosts(0).ip(0), Bytes({4, 4, 4, 4}));
  EXPECT_EQ(built->static_hosts(5).ip(0), Bytes({3, 3, 3, 3}));
}

// Covers errors in reading the JSON as well as errors in building from it. Reading errors are
// headed by the name of the field, building errors by a message of their own.
TEST_F(DNSConfigTest, Failures) {
  struct Case {
    std::string json;
    std::string outer;  // the message of the returned error
    std::string cause;  // a message somewhere in its chain
  };
  // These three outer messages recur in many rows; the cause then tells the rows apart.
  const std::string build = "failed to build nameserver";
  const std::string servers = "DNSConfig.servers";
  const std::string hosts = "DNSConfig.hosts";
  const std::vector<Case> cases = {
      // Name server entries that do not read.
      {R"({"servers": [5]})", servers, "failed to parse name server: 5"},
      {R"({"servers": [null]})", servers, "failed to parse name server: null"},
      {R"({"servers": [["1.1.1.1"]]})", servers, R"(failed to parse name server: ["1.1.1.1"])"},
      {R"({"servers": [{"address": "1.1.1.1", "port": "53"}]})", servers,
       R"(failed to parse name server: {"address":"1.1.1.1","port":"53"})"},
      {R"({"servers": [{"address": "1.1.1.1", "port": 65536}]})", servers,
       R"(failed to parse name server: {"address":"1.1.1.1","port":65536})"},
      {R"({"servers": [{"address": 1}]})", servers, R"(failed to parse name server: {"address":1})"},
      {R"({"servers": [{"address": "1.1.1.1", "domains": "domain:a"}]})", servers,
       R"(failed to parse name server: {"address":"1.1.1.1","domains":"domain:a"})"},
      {R"({"servers": [{"address": "1.1.1.1", "skipFallback": "yes"}]})", servers,
       R"(failed to parse name server: {"address":"1.1.1.1","skipFallback":"yes"})"},
      {R"({"servers": "1.1.1.1"})", servers, "cannot read string \"1.1.1.1\" as a list"},
      // Name servers that do not build.
      {R"({"servers": ["1.1.1.1", {"port": 53}]})", build, "NameServer address is not specified."},
      {R"({"servers": [{"address": null}]})", build, "NameServer address is not specified."},
      {R"({"servers": [{"address": "1.1.1.1", "domains": ["full:a", "domain:"]}]})", build,
       "invalid domain rule: domain:"},
      {R"({"servers": [{"address": "1.1.1.1", "domains": ["domain:"]}]})", build, "empty domain type of rule: domain:"},
      {R"({"servers": [{"address": "1.1.1.1", "domains": ["geosite:nope"]}]})", build, "invalid domain rule: geosite:nope"},
      {R"({"servers": [{"address": "1.1.1.1", "domains": ["geosite:broken"]}]})", build, "unknown domain type: 7"},
      {R"({"servers": [{"address": "1.1.1.1", "expectIps": ["10.0.0.0/8", "bogus"]}]})", build,
       "invalid IP rule: [10.0.0.0/8 bogus]"},
      {R"({"servers": [{"address": "1.1.1.1", "expectIps": "geoip:nope"}]})", build, "invalid IP rule: [geoip:nope]"},
      {R"({"servers": [{"address": "1.1.1.1", "clientIp": "client.example"}]})", build,
       "not an IP address:client.example"},
      // The section's own client IP.
      {R"({"clientIp": "client.example"})", "not an IP address:client.example", "not an IP address:client.example"},
      {R"({"clientIp": 1234})", "DNSConfig.clientIp", "invalid address: 1234"},
      // Host values.
      {R"({"hosts": {"a.com": 5}})", hosts, "invalid address"},
      {R"({"hosts": {"a.com": null}})", hosts, "invalid address"},
      {R"({"hosts": {"a.com": ["1.1.1.1", 2]}})", hosts, "invalid address"},
      {R"({"hosts": {"a.com": {"ip": "1.1.1.1"}}})", hosts, "invalid address"},
      {R"({"hosts": ["a.com"]})", hosts, "cannot read array [\"a.com\"] as an object"},
      // Host keys.
      {R"({"hosts": {"domain:": "1.1.1.1"}})", "empty domain type of rule: domain:", ""},
      {R"({"hosts": {"regexp:": "1.1.1.1"}})", "empty regexp type of rule: regexp:", ""},
      {R"({"hosts": {"keyword:": "1.1.1.1"}})", "empty keyword type of rule: keyword:", ""},
      {R"({"hosts": {"full:": "1.1.1.1"}})", "empty full domain type of rule: full:", ""},
      {R"({"hosts": {"dotless:a.b": "1.1.1.1"}})", "substr in dotless rule should not contain a dot: a.b", ""},
      {R"({"hosts": {"geosite:": "1.1.1.1"}})", "empty geosite rule: geosite:", ""},
      {R"({"hosts": {"geosite:nope": "1.1.1.1"}})", "failed to load geosite: nope", ""},
      {R"({"hosts": {"geosite:broken": "1.1.1.1"}})", "unknown domain type: 7", ""},
      {R"({"hosts": {"ext:mysite.dat": "1.1.1.1"}})", "invalid external resource: ext:mysite.dat", ""},
      {R"({"hosts": {"ext:mysite.dat:friends:x": "1.1.1.1"}})", "invalid external resource: ext:mysite.dat:friends:x", ""},
      {R"({"hosts": {"ext:missing.dat:friends": "1.1.1.1"}})", "failed to load domain list: friends from missing.dat", ""},
      {R"({"hosts": {"ext:mysite.dat:enemies": "1.1.1.1"}})", "failed to load domain list: enemies from mysite.dat", ""},
      // Other keys of the section.
      {R"({"tag": 5})", "DNSConfig.tag", ""},
      {R"({"disableCache": "true"})", "DNSConfig.disableCache", ""},
      {R"("servers")", "DNSConfig", ""},
  };
  for (const auto& c : cases) {
    auto built = BuildDnsText(c.json);
    // Stops the test if a row builds after all, since reading the error of a successful result
    // would be invalid.
    ASSERT_FALSE(built) << c.json;
    const auto messages = Messages(built.error());
    // The outermost message must match exactly, while the cause may stand at any depth of the
    // chain.
    EXPECT_EQ(messages.front(), c.outer) << c.json << " -> " << built.error().Text();
    // An empty cause means that the outer message is all the row checks.
    if (!c.cause.empty()) {
      EXPECT_THAT(messages, Contains(c.cause)) << c.json << " -> " << built.error().Text();
    }
  }
}

// The one server here uses no geo list, yet the build fails, so the loader is set up whether or
// not it is needed. The variable has to be set before the build reads it.
TEST_F(DNSConfigTest, UnknownGeoLoaderFailsTheBuild) {
  ScopedEnv env("zerran.conf.geoloader", "fastest");
  auto r = BuildDnsText(R"({"servers": ["1.1.1.1"]})");
  ASSERT_FALSE(r);
  // The comparison is exact, including the space at the end of the message.
  EXPECT_EQ(r.error().Message(), "unable to create geo data loader ");
}

// The loaders may read the files in different ways but must not affect the outcome. The text uses
// both geo file kinds, an external file and an attribute filter, so each path is taken under
// either loader.
TEST_F(DNSConfigTest, BothGeoLoadersGiveTheSameConfig) {
  const char* text = R"({"servers": [{"address": "1.1.1.1", "domains": ["geosite:cn", "ext:mysite.dat:friends"],
                                      "expectIps": ["geoip:cn"]}],
                         "hosts": {"geosite:cn": "10.0.0.1", "ext:mysite.dat:friends@close": "proxy.example"}})";
  std::vector<std::string> built;
  for (const char* name : {"standard", "memconservative"}) {
    // Declared inside the loop, so each setting lasts for one pass and does not reach the next.
    ScopedEnv loader("zerran.conf.geoloader", name);
    auto config = BuildDnsText(text);
    ASSERT_TRUE(config) << name << ": " << config.error().Text();
    // Four mappings come from "geosite:cn" and one from the "close" entry of the friends list. The
    // count guards against both loaders agreeing on an incomplete result.
    EXPECT_EQ(config->static_hosts_size(), 5) << name;
    built.push_back(config->SerializeAsString());
  }
  // Comparing serialised bytes covers the order of entries as well as their values.
  EXPECT_EQ(built[0], built[1]);
}

}  // namespace
}  // namespace zerran::infra::conf
