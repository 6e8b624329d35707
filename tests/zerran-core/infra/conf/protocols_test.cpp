/*
 * Runs tables of JSON settings through the protocol loaders and compares the built protobuf
 * messages, or the complete error text, with what each row expects. A settings text passes through
 * two stages: a loader chosen by direction turns it into a record, and the record's Build() makes
 * the message. The build tables go through LoadAndBuild, which returns the error of whichever
 * stage stopped, while the load-failure table calls the loaders directly. The remaining tests stop
 * between the stages, either to show that a name can load without being buildable or to read a
 * value from the loaded record. The tests share no state, only the row types and the message
 * names.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings_support.h"
#include "zerran-core/infra/conf/dokodemo.h"

namespace zerran::infra::conf {
namespace {

using testing::Dir;
using testing::EqualsText;
using testing::LoadAndBuild;

// One successful build: the settings text, the message type expected from it and the fields
// expected in it. An empty want stands for a message in which no field differs from its default.
struct BuildCase {
  const char* name;
  // Selects the loader, and is needed besides the protocol name because the same name can behave
  // differently each way: "http" builds as an inbound here, yet is refused as an outbound further
  // down.
  Dir dir;
  // Matched without regard to case, which is why some rows write "HTTP" or "Dokodemo-Door".
  const char* protocol;
  // JSON text, so "null" is the JSON null value and not a missing argument. For socks it gives the
  // same message as an empty object.
  const char* settings;
  const char* type;
  const char* want;  // text form
};

// Full protobuf message names. EqualsText gets one of them beside the expected fields, so a
// message of another type is not accepted just because both are empty.
constexpr const char* kSocks = "zerran.core.proxy.socks.ServerConfig";
constexpr const char* kHTTP = "zerran.core.proxy.http.ServerConfig";
constexpr const char* kDoor = "zerran.core.proxy.dokodemo.Config";
constexpr const char* kFreedom = "zerran.core.proxy.freedom.Config";
constexpr const char* kBlackhole = "zerran.core.proxy.blackhole.Config";

TEST(ProtocolSettings, BuildsKeysAndDefaults) {
  const BuildCase cases[] = {
      {"socks empty", Dir::In, "socks", "{}", kSocks, ""},
      {"socks absent settings", Dir::In, "socks", "null", kSocks, ""},
      {"socks all keys", Dir::In, "socks",
       R"({"auth":"password","accounts":[{"user":"a","pass":"1"},{"user":"b","pass":"2"},{"user":"a","pass":"3"}],
           "udp":true,"ip":"127.0.0.1","timeout":30,"userLevel":2})",
       kSocks,
       R"(auth_type: PASSWORD accounts { key: "a" value: "3" } accounts { key: "b" value: "2" }
          udp_enabled: true address { ip: "\177\000\000\001" } timeout: 30 user_level: 2)"},
      {"socks auth compared exactly", Dir::In, "socks", R"({"auth":"Password"})", kSocks, ""},
      {"socks keys in other case", Dir::In, "socks", R"({"AUTH":"password","Udp":true})", kSocks,
       "auth_type: PASSWORD udp_enabled: true"},
      {"socks empty accounts make no map", Dir::In, "socks", R"({"accounts":[]})", kSocks, ""},
      {"socks domain ip", Dir::In, "socks", R"({"ip":"proxy.example"})", kSocks,
       R"(address { domain: "proxy.example" })"},
      {"http with everything", Dir::In, "http",
       R"({"timeout":5,"accounts":[{"user":"u","pass":"p"}],"allowTransparent":true,"userLevel":1})", kHTTP,
       R"(timeout: 5 accounts { key: "u" value: "p" } allow_transparent: true user_level: 1)"},
      {"http ignores socks keys", Dir::In, "HTTP", R"({"auth":"password","udp":true})", kHTTP, ""},
      {"door without network is tcp", Dir::In, "dokodemo-door", R"({"address":"127.0.0.1"})", kDoor,
       R"(address { ip: "\177\000\000\001" } networks: TCP)"},
      {"door all keys", Dir::In, "Dokodemo-Door",
       R"({"address":"example.com","port":53,"network":"tcp,udp","timeout":10,"followRedirect":true,"userLevel":3})",
       kDoor,
       R"(address { domain: "example.com" } port: 53 networks: TCP networks: UDP timeout: 10
          follow_redirect: true user_level: 3)"},
      {"door network list", Dir::In, "dokodemo-door", R"({"network":["udp"]})", kDoor, "networks: UDP"},
      {"freedom empty", Dir::Out, "freedom", "{}", kFreedom, ""},
      {"freedom timeout zero", Dir::Out, "freedom", R"({"timeout":0})", kFreedom, ""},
      {"freedom all keys", Dir::Out, "freedom",
       R"({"domainStrategy":"UseIPv6","timeout":7,"redirect":"example.com:80","userLevel":4})", kFreedom,
       R"(domain_strategy: USE_IP6 timeout: 7 user_level: 4
          destination_override { server { address { domain: "example.com" } port: 80 } })"},
      {"freedom redirect without host", Dir::Out, "freedom", R"({"redirect":":53"})", kFreedom,
       "destination_override { server { port: 53 } }"},
      {"freedom redirect to IPv4", Dir::Out, "freedom", R"({"redirect":"127.0.0.1:53"})", kFreedom,
       R"(destination_override { server { address { ip: "\177\000\000\001" } port: 53 } })"},
      {"freedom redirect to IPv6", Dir::Out, "freedom", R"({"redirect":"[::1]:443"})", kFreedom,
       R"(destination_override { server {
            address { ip: "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001" } port: 443 } })"},
      {"blackhole without response", Dir::Out, "blackhole", "{}", kBlackhole, ""},
  };
  for (const auto& c : cases) {
    auto built = LoadAndBuild(c.dir, c.protocol, c.settings);
    // ASSERT leaves the whole test at the first bad row, so the dereference below never meets a
    // failed result. The streamed part runs only on failure, which is what makes calling error()
    // here valid.
    ASSERT_TRUE(built) << c.name << ": " << built.error().Text();
    EXPECT_TRUE(EqualsText(**built, c.type, c.want)) << c.name;
  }
}

TEST(ProtocolSettings, FreedomDomainStrategyWords) {
  // Upper and lower case are treated alike, and hyphens or underscores are accepted only at the
  // listed places. A word that is not recognised, such as "use ip" with a space, is no error: it
  // falls back to AS_IS, as the empty word does.
  const std::pair<const char*, const char*> cases[] = {
      {"useip", "USE_IP"},      {"Use-IP", "USE_IP"},       {"use_ip", "USE_IP"},       {"useip4", "USE_IP4"},
      {"UseIPv4", "USE_IP4"},   {"use-ip4", "USE_IP4"},     {"use_ip4", "USE_IP4"},     {"use-ipv4", "USE_IP4"},
      {"use_ipv4", "USE_IP4"},  {"use-ip-v4", "USE_IP4"},   {"use_ip_v4", "USE_IP4"},   {"useip6", "USE_IP6"},
      {"useipv6", "USE_IP6"},   {"use-ip6", "USE_IP6"},     {"use_ip6", "USE_IP6"},     {"use-ipv6", "USE_IP6"},
      {"use_ipv6", "USE_IP6"},  {"USE-IP-V6", "USE_IP6"},   {"use_ip_v6", "USE_IP6"},   {"asis", "AS_IS"},
      {"", "AS_IS"},            {"use ip", "AS_IS"},
  };
  for (const auto& [word, value] : cases) {
    // The word is pasted into the JSON unescaped, giving for example {"domainStrategy":"use-ip4"},
    // so a new row must not contain quotes or backslashes.
    const std::string settings = std::string(R"({"domainStrategy":")") + word + "\"}";
    auto built = LoadAndBuild(Dir::Out, "freedom", settings);
    ASSERT_TRUE(built) << word;
    EXPECT_TRUE(EqualsText(**built, kFreedom, std::string("domain_strategy: ") + value)) << word;
  }
}

// One expected failure, shared by the build and load tables. The text is the entire error chain,
// outermost message first, with " > " before each cause.
struct FailCase {
  const char* name;
  Dir dir;
  const char* protocol;
  const char* settings;
  const char* text;
};

// Settings that load but do not build.
TEST(ProtocolSettings, BuildFailures) {
  // The rows also fix which error is reported when several apply, and that one bad server fails
  // the build even after a good one. Numbers are checked against their field: alterId 70000 is
  // above 65535, the most 16 bits can hold, and a redirect port has the same limit. A null
  // blackhole response fails like one without a type, whereas leaving the key out builds.
  const FailCase cases[] = {
      {"vmess without vnext", Dir::Out, "vmess", "{}", "infra/conf: 0 VMess receiver configured"},
      {"vmess empty vnext", Dir::Out, "vmess", R"({"vnext":[]})", "infra/conf: 0 VMess receiver configured"},
      {"vmess server without users", Dir::Out, "vmess", R"({"vnext":[{"address":"a.example","port":1}]})",
       "infra/conf: 0 user configured for VMess outbound"},
      // Users are looked at before the address.
      {"vmess server without users or address", Dir::Out, "vmess", R"({"vnext":[{"port":1,"users":[]}]})",
       "infra/conf: 0 user configured for VMess outbound"},
      {"vmess server without address", Dir::Out, "vmess", R"({"vnext":[{"port":1,"users":[{"id":"x"}]}]})",
       "infra/conf: address is not set in VMess outbound config"},
      {"vmess second server bad", Dir::Out, "vmess",
       R"({"vnext":[{"address":"a.example","users":[{"id":"x"}]},{"address":"b.example"}]})",
       "infra/conf: 0 user configured for VMess outbound"},
      {"vmess user not an object", Dir::Out, "vmess", R"({"vnext":[{"address":"a.example","users":["x"]}]})",
       R"(infra/conf: invalid VMess user > infra/conf: User > infra/conf: cannot read string "x" as an object)"},
      {"vmess user level not a number", Dir::Out, "vmess",
       R"({"vnext":[{"address":"a.example","users":[{"level":"high"}]}]})",
       R"(infra/conf: invalid VMess user > infra/conf: User.level > infra/conf: cannot read string "high" as an integer)"},
      {"vmess alterId above 16 bits", Dir::Out, "vmess",
       R"({"vnext":[{"address":"a.example","users":[{"alterId":70000}]}]})",
       "infra/conf: invalid VMess user > infra/conf: VMessAccount.alterId > infra/conf: cannot read number 70000 "
       "as a smaller number"},
      {"freedom redirect without colon", Dir::Out, "freedom", R"({"redirect":"53"})",
       "infra/conf: invalid redirect address: 53: address 53: missing port in address"},
      {"freedom redirect bad port", Dir::Out, "freedom", R"({"redirect":"host:http"})",
       "infra/conf: invalid redirect port: host:http: invalid port range: http"},
      {"freedom redirect port too big", Dir::Out, "freedom", R"({"redirect":"host:70000"})",
       "infra/conf: invalid redirect port: host:70000: invalid port range: 70000"},
      {"blackhole response without type", Dir::Out, "blackhole", R"({"response":{}})",
       "infra/conf: Config: Failed to parse Blackhole response config. > infra/conf: type not found in JSON context"},
      {"blackhole null response", Dir::Out, "blackhole", R"({"response":null})",
       "infra/conf: Config: Failed to parse Blackhole response config. > infra/conf: type not found in JSON context"},
      {"blackhole unknown response", Dir::Out, "blackhole", R"({"response":{"type":"Teapot"}})",
       "infra/conf: Config: Failed to parse Blackhole response config. > infra/conf: unknown config id: teapot"},
  };
  for (const auto& c : cases) {
    auto built = LoadAndBuild(c.dir, c.protocol, c.settings);
    // Stops before error() is read from a result that holds a message.
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().Text(), c.text) << c.name;
  }
}

// Settings that do not load: the document build wraps these.
TEST(ProtocolSettings, LoadFailures) {
  // The two directions have separate name tables, so "Freedom" is unknown as an inbound although
  // it exists as an outbound, and the message shows the name in lower case. Decoding errors carry
  // the record and key, as in SocksServerConfig.timeout. A protocol that cannot be built still
  // requires its settings to be an object, as the "trojan" row shows.
  const FailCase cases[] = {
      {"unknown inbound", Dir::In, "Freedom", "{}", "infra/conf: unknown config id: freedom"},
      {"unknown outbound", Dir::Out, "NoSuch", "{}", "infra/conf: unknown config id: nosuch"},
      {"settings not an object", Dir::In, "socks", "5",
       "infra/conf: SocksServerConfig > infra/conf: cannot read number 5 as an object"},
      {"socks timeout text", Dir::In, "socks", R"({"timeout":"long"})",
       R"(infra/conf: SocksServerConfig.timeout > infra/conf: cannot read string "long" as an integer)"},
      {"socks bad ip", Dir::In, "socks", R"({"ip":1})",
       "infra/conf: SocksServerConfig.ip > infra/conf/cfgcommon: invalid address: 1 > infra/conf: cannot read "
       "number 1 as a string"},
      {"http accounts not a list", Dir::In, "http", R"({"accounts":{"u":"p"}})",
       R"(infra/conf: HTTPServerConfig.accounts > infra/conf: cannot read object {"u":"p"} as a list)"},
      {"door port above 16 bits", Dir::In, "dokodemo-door", R"({"port":70000})",
       "infra/conf: DokodemoConfig.port > infra/conf: cannot read number 70000 as a smaller number"},
      {"door bad network", Dir::In, "dokodemo-door", R"({"network":5})",
       "infra/conf: DokodemoConfig.network > infra/conf/cfgcommon: unknown format of a string list: 5"},
      {"freedom negative timeout", Dir::Out, "freedom", R"({"timeout":-1})",
       "infra/conf: FreedomConfig.timeout > infra/conf: cannot read number -1 as a non-negative number"},
      {"vmess vnext not a list", Dir::Out, "vmess", R"({"vnext":{}})",
       "infra/conf: VMessOutboundConfig.vnext > infra/conf: cannot read object {} as a list"},
      {"unsupported with a list", Dir::In, "trojan", "[1]",
       "infra/conf: inbound protocol trojan settings > infra/conf: cannot read array [1] as an object"},
  };
  for (const auto& c : cases) {
    const Json raw = Json::parse(c.settings);
    // Calls the loader without building, so a row can pass only if loading itself fails. Going
    // through LoadAndBuild would let a build error satisfy it too.
    auto loaded = c.dir == Dir::In ? LoadInboundSettings(c.protocol, raw) : LoadOutboundSettings(c.protocol, raw);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().Text(), c.text) << c.name;
  }
}

// These names are known to the loaders, so a configuration that mentions them can be read, and the
// refusal comes only when Build() is called.
TEST(ProtocolSettings, NamesWithoutAProtocolLoadButDoNotBuild) {
  // "http" and "socks" appear only as outbounds because their inbound forms do build. "Loopback"
  // is in mixed case to show that the error uses the lower-case name.
  const std::pair<Dir, const char*> cases[] = {
      {Dir::In, "shadowsocks"},  {Dir::In, "vless"},       {Dir::In, "trojan"},
      {Dir::In, "mtproto"},      {Dir::Out, "http"},        {Dir::Out, "socks"},      {Dir::Out, "shadowsocks"},
      {Dir::Out, "vless"},       {Dir::Out, "trojan"},      {Dir::Out, "mtproto"},    {Dir::Out, "dns"},
      {Dir::Out, "Loopback"},
  };
  for (const auto& [dir, name] : cases) {
    // A key no protocol here reads, which shows that the content of the object is not examined at
    // load time.
    const Json settings = Json::parse(R"({"anything":[1,2]})");
    auto loaded = dir == Dir::In ? LoadInboundSettings(name, settings) : LoadOutboundSettings(name, settings);
    ASSERT_TRUE(loaded) << name << ": " << loaded.error().Text();
    auto built = (*loaded)->Build();
    ASSERT_FALSE(built) << name;
    std::string lower = name;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(built.error().Text(), std::string("infra/conf: ") + (dir == Dir::In ? "inbound" : "outbound") +
                                        " protocol " + lower + " is not supported by this build");
  }
}

// The result has three states: true or false for a door record, and nullopt for a record of
// another protocol. A door without the key gives false, not nullopt.
TEST(ProtocolSettings, FollowRedirectIsReadableFromTheDoorRecord) {
  auto door = LoadInboundSettings("dokodemo-door", Json::parse(R"({"followRedirect":true})"));
  ASSERT_TRUE(door);
  // Comparing with a filled optional keeps false and nullopt apart, which a plain truth test would
  // not do.
  EXPECT_EQ(FollowRedirectOf(**door), std::optional<bool>(true));
  auto plain = LoadInboundSettings("dokodemo-door", Json::object());
  ASSERT_TRUE(plain);
  EXPECT_EQ(FollowRedirectOf(**plain), std::optional<bool>(false));
  // The key is present in the JSON, but a socks record does not take it over, so the answer
  // depends on the kind of record and not on the input text.
  auto socks = LoadInboundSettings("socks", Json::parse(R"({"followRedirect":true})"));
  ASSERT_TRUE(socks);
  EXPECT_EQ(FollowRedirectOf(**socks), std::nullopt);
}

}  // namespace
}  // namespace zerran::infra::conf
