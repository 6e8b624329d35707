/*
 * Runs JSON configuration text through DecodeJSONConfig and Build and checks the protobuf messages
 * that come out, or the error text when a step fails. BuildConfigText joins the two steps,
 * FailureOf keeps just the error text, and Unpack opens the typed messages that carry apps,
 * receivers and senders. Apps are picked by position (0 is the log, 4 the commander when an API is
 * set), so the tests depend on the order in which Build emits sections. The last two tests stop at
 * the decoded Config: one checks reported positions, the other how one document overrides another.
 */
#include "zerran-core/infra/conf/config.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/geodata_files.h"
#include "zerran-core/app/commander/config.pb.h"
#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/app/policy/config.pb.h"
#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace proxyman = core::app::proxyman;

// Binary mode keeps the bytes as they are on disk. Nothing checks that the file opened: an
// unreadable path gives an empty string, and the failure then shows up in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens a typed message as M. Both checks are EXPECTs, since ASSERT cannot be used in a function
// that returns a value, so after a mismatch the test goes on with whatever was parsed, often an
// empty message.
template <typename M>
M Unpack(const core::common::serial::TypedMessage& t) {
  M m;
  // The type is the bare full name, such as "zerran.core.app.log.Config", with no URL prefix in
  // front of it.
  EXPECT_EQ(t.type(), M::descriptor()->full_name());
  EXPECT_TRUE(m.ParseFromString(t.value()));
  return m;
}

// Decode and build, as the engine entry does (LoadJSONConfig adds its own wrapper).
Result<core::Config> BuildConfigText(const std::string& text) {
  auto doc = DecodeJSONConfig(text);
  // The decoder's error is passed on unchanged, so the failure texts below start with its own
  // message.
  if (!doc) return unexpected(std::move(doc.error()));
  return doc->Build();
}

// The text of a failed build, or "" when it succeeded.
std::string FailureOf(const std::string& text) {
  auto r = BuildConfigText(text);
  return r ? "" : r.error().Text();
}

// A document with one outbound so that builds have something to carry.
std::string WithOutbound(const std::string& rest) {
  // The argument is one or more raw JSON members without braces or a leading comma. "log": {}
  // gives {"outbounds": [...], "log": {}}, while an empty argument adds no comma, because JSON
  // does not allow a trailing one.
  return R"({"outbounds": [{"protocol": "freedom", "tag": "direct"}])" + (rest.empty() ? "" : ", " + rest) + "}";
}

// Builds the settings file that the desktop program ships, so a change to that file or to the
// builder that breaks the pair shows up here. The geo files are put in the temporary asset folder
// before the build, and the folder object lives until the test ends.
TEST(DesktopTemplate, BuildsIntoTheEngineConfiguration) {
  testing::TempAssetDir assets;
  testing::WriteDesktopGeoFiles(assets);
  std::string text = ReadFile(std::string(ZERRAN_SOURCE_DIR) + "/orbalin/pkg/zerran/setting.json");
  // The counts are the lengths of the placeholders: 11 characters for the address and 6 for the
  // id. Just the first occurrence is replaced. If a placeholder is gone from the template, find
  // returns npos and replace throws std::out_of_range.
  text.replace(text.find("__ADDRESS__"), 11, "203.0.113.10");
  text.replace(text.find("__ID__"), 6, "b831381d-6324-4d53-ad4f-8cda48b30811");

  auto built = BuildConfigText(text);
  ASSERT_TRUE(built) << built.error().Text();
  const core::Config& c = *built;

  // Compares the whole list, so an added, dropped or moved app fails here first. The indexes used
  // further down (0 log, 4 commander, 6 router, 7 policy) are positions in this list.
  std::vector<std::string> apps;
  for (const auto& a : c.app()) apps.push_back(a.type());
  EXPECT_EQ(apps, (std::vector<std::string>{
                      "zerran.core.app.log.Config", "zerran.core.app.dispatcher.Config",
                      "zerran.core.app.proxyman.InboundConfig", "zerran.core.app.proxyman.OutboundConfig",
                      "zerran.core.app.commander.Config", "zerran.core.app.stats.Config",
                      "zerran.core.app.router.Config", "zerran.core.app.policy.Config"}));

  auto log = Unpack<core::app::log::Config>(c.app(0));
  EXPECT_EQ(log.error_log_type(), core::app::log::Console);
  EXPECT_EQ(log.error_log_level(), core::common::log::Warning);
  EXPECT_EQ(log.access_log_type(), core::app::log::None);

  auto api = Unpack<core::app::commander::Config>(c.app(4));
  EXPECT_EQ(api.tag(), "api");
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(api.service_size(), 1);
  EXPECT_EQ(api.service(0).type(), "zerran.core.app.stats.command.Config");

  auto policy = Unpack<core::app::policy::Config>(c.app(7));
  // The template yields no per-user levels; the policy consists of the system-wide counters
  // checked next.
  EXPECT_EQ(policy.level_size(), 0);
  const auto& st = policy.system().stats();
  EXPECT_TRUE(st.inbound_uplink() && st.inbound_downlink() && st.outbound_uplink() && st.outbound_downlink());

  auto router = Unpack<core::app::router::Config>(c.app(6));
  EXPECT_EQ(router.domain_strategy(), core::app::router::Config::IpIfNonMatch);
  EXPECT_EQ(router.rule_size(), 6);

  ASSERT_EQ(c.inbound_size(), 3);
  // Tags and ports in the order the inbounds must come out.
  const std::pair<const char*, int> inbounds[] = {{"socks", 2082}, {"http", 2081}, {"api", 10096}};
  for (int i = 0; i < 3; ++i) {
    const auto& in = c.inbound(i);
    EXPECT_EQ(in.tag(), inbounds[i].first);
    auto r = Unpack<proxyman::ReceiverConfig>(in.receiver_settings());
    // A single port is stored as a range with equal ends, so 2082 becomes from 2082 to 2082.
    EXPECT_EQ(r.port_range().from(), static_cast<std::uint32_t>(inbounds[i].second));
    EXPECT_EQ(r.port_range().to(), static_cast<std::uint32_t>(inbounds[i].second));
    // Addresses are raw bytes in network order. The length 4 is needed because the literal
    // contains zero bytes: without it the string would end after \x7f.
    EXPECT_EQ(r.listen().ip(), std::string("\x7f\x00\x00\x01", 4));
    EXPECT_FALSE(r.receive_original_destination());
    // The socks and http inbounds carry sniffing settings. The api inbound must not have the field
    // at all, which is stricter than having it disabled.
    if (i < 2) {
      EXPECT_TRUE(r.sniffing_settings().enabled());
      EXPECT_EQ(std::vector<std::string>(r.sniffing_settings().destination_override().begin(),
                                         r.sniffing_settings().destination_override().end()),
                (std::vector<std::string>{"http", "tls"}));
    } else {
      EXPECT_FALSE(r.has_sniffing_settings());
    }
  }
  EXPECT_EQ(c.inbound(0).proxy_settings().type(), "zerran.core.proxy.socks.ServerConfig");
  EXPECT_EQ(c.inbound(1).proxy_settings().type(), "zerran.core.proxy.http.ServerConfig");
  EXPECT_EQ(c.inbound(2).proxy_settings().type(), "zerran.core.proxy.dokodemo.Config");

  ASSERT_EQ(c.outbound_size(), 3);
  EXPECT_EQ(c.outbound(0).tag(), "proxy");
  // The message is the outbound one: the direction as well as the protocol name decides which
  // settings type is built.
  EXPECT_EQ(c.outbound(0).proxy_settings().type(), "zerran.core.proxy.vmess.outbound.Config");
  auto sender = Unpack<proxyman::SenderConfig>(c.outbound(0).sender_settings());
  EXPECT_EQ(sender.stream_settings().protocol_name(), "tcp");
  EXPECT_FALSE(sender.has_multiplex_settings());  // concurrency -1: no multiplexing at all
  // An outbound with no sending address leaves the field unset instead of storing an empty
  // address.
  EXPECT_FALSE(sender.has_via());
  EXPECT_EQ(c.outbound(1).proxy_settings().type(), "zerran.core.proxy.freedom.Config");
  EXPECT_EQ(c.outbound(2).proxy_settings().type(), "zerran.core.proxy.blackhole.Config");
  EXPECT_FALSE(c.has_transport());
}

// A document without "log" still gets a log app, with errors on the console and access logging
// off. An empty "log" object turns console access logging on as well, so the two must not be
// treated alike.
TEST(LogSection, EmptyObjectAndAbsenceDiffer) {
  struct Case {
    // The raw "log" member to add to the document, or empty to leave the section out.
    std::string log;
    core::app::log::LogType error_type, access_type;
    core::common::log::Severity level;
    std::string error_path;
  };
  // The third row shows that level names ignore case and that a path turns the error log into a
  // file log, while "none" as a path switches that log off. A level of "none" switches both logs
  // off and leaves the severity Unknown. An unrecognised level such as "verbose" is not an error:
  // it falls back to Warning.
  const Case cases[] = {
      {"", core::app::log::Console, core::app::log::None, core::common::log::Warning, ""},
      {R"("log": {})", core::app::log::Console, core::app::log::Console, core::common::log::Warning, ""},
      {R"("log": {"loglevel": "Debug", "error": "/tmp/e.log", "access": "none"})", core::app::log::File,
       core::app::log::None, core::common::log::Debug, "/tmp/e.log"},
      {R"("log": {"loglevel": "none"})", core::app::log::None, core::app::log::None, core::common::log::Unknown, ""},
      {R"("log": {"loglevel": "verbose"})", core::app::log::Console, core::app::log::Console,
       core::common::log::Warning, ""},
  };
  for (const auto& c : cases) {
    auto built = BuildConfigText(WithOutbound(c.log));
    ASSERT_TRUE(built) << built.error().Text();
    // The log app comes first even when the document has no "log" section.
    auto log = Unpack<core::app::log::Config>(built->app(0));
    EXPECT_EQ(log.error_log_type(), c.error_type) << c.log;
    EXPECT_EQ(log.access_log_type(), c.access_type) << c.log;
    EXPECT_EQ(log.error_log_level(), c.level) << c.log;
    EXPECT_EQ(log.error_log_path(), c.error_path) << c.log;
  }
}

TEST(OutboundObject, MuxSendThroughAndProxySettings) {
  // Builds a document around one outbound object and returns its sender settings. A failed build
  // is recorded and an empty message returned, so the checks that follow can still run without
  // touching a missing result.
  auto sender_of = [](const std::string& outbound) {
    auto built = BuildConfigText(R"({"outbounds": [)" + outbound + "]}");
    EXPECT_TRUE(built) << built.error().Text();
    return built ? Unpack<proxyman::SenderConfig>(built->outbound(0).sender_settings()) : proxyman::SenderConfig();
  };
  // A disabled mux leaves the settings out entirely instead of storing enabled = false.
  EXPECT_FALSE(sender_of(R"({"protocol": "freedom", "mux": {"enabled": false, "concurrency": -1}})").has_multiplex_settings());
  // With mux enabled, a concurrency of 0 means the default and is stored as 8. A positive value
  // such as 3 is kept, as the check after it shows.
  auto eight = sender_of(R"({"protocol": "freedom", "mux": {"enabled": true, "concurrency": 0}})");
  EXPECT_TRUE(eight.multiplex_settings().enabled());
  EXPECT_EQ(eight.multiplex_settings().concurrency(), 8u);
  EXPECT_EQ(sender_of(R"({"protocol": "freedom", "mux": {"enabled": true, "concurrency": 3}})").multiplex_settings().concurrency(), 3u);
  EXPECT_EQ(sender_of(R"({"protocol": "freedom", "sendThrough": "10.0.0.1"})").via().ip(), std::string("\x0a\x00\x00\x01", 4));
  // The tag names another outbound to send through, and "transportLayer" ends up as the separate
  // transport_layer_proxy flag.
  auto chained = sender_of(R"({"protocol": "freedom", "proxySettings": {"tag": "other", "transportLayer": true}})");
  EXPECT_EQ(chained.proxy_settings().tag(), "other");
  EXPECT_TRUE(chained.proxy_settings().transport_layer_proxy());
}

// Pins the exact wording of failures, including the " > " chain from the outer message to its
// cause.
TEST(DocumentBuild, FailureTexts) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // In the port row, 1000-1002 holds three ports and a concurrency of 3 is refused, so a random
  // allocation needs more ports than its concurrency. An unknown protocol is reported in lower
  // case (carrier-pigeon), whereas strategies and sniffing names are quoted as written. In the
  // last row the 5 sits at offset 12 counted from zero, which is the number the message gives.
  const Case cases[] = {
      {R"({"inbounds": [{"protocol": "http", "listen": "127.0.0.1"}]})",
       "infra/conf: Listen on specific ip without port in InboundDetour."},
      {R"({"inbounds": [{"protocol": "http"}]})", "infra/conf: Listen on AnyIP but no Port(s) set in InboundDetour."},
      {R"({"inbounds": [{"protocol": "http", "listen": "example.com", "port": 80}]})",
       "infra/conf: unable to listen on domain address: example.com"},
      {R"({"inbounds": [{"protocol": "http", "port": "1000-1002", "allocate": {"strategy": "random", "concurrency": 3}}]})",
       "infra/conf: not enough ports. concurrency = 3 ports: 1000 - 1002"},
      {R"({"inbounds": [{"protocol": "http", "port": 80, "allocate": {"strategy": "Sometimes"}}]})",
       "infra/conf: unknown allocation strategy: Sometimes"},
      {R"({"inbounds": [{"protocol": "http", "port": 80, "domainOverride": ["ftp"]}]})",
       "infra/conf: failed to parse inbound detour config > infra/conf: Unknown protocol: ftp"},
      {R"({"inbounds": [{"protocol": "http", "port": 80, "sniffing": {"destOverride": ["Quic"]}}]})",
       "infra/conf: failed to build sniffing config > infra/conf: unknown protocol: Quic"},
      {R"({"outbounds": [{"protocol": "Carrier-Pigeon"}]})",
       "infra/conf: failed to parse to outbound detour config. > infra/conf: unknown config id: carrier-pigeon"},
      {R"({"outbounds": [{"protocol": "freedom", "sendThrough": "example.com"}]})",
       "infra/conf: unable to send through: example.com"},
      {R"({"outbounds": [{"protocol": "freedom", "proxySettings": {}}]})",
       "infra/conf: invalid outbound detour proxy settings. > infra/conf: Proxy tag is not set."},
      {R"({"api": {"services": ["StatsService"]}})", "infra/conf: API tag can't be empty."},
      {R"({"api": {"tag": "api", "services": ["#zerran.core.NoSuchMessage"]}})",
       "infra/conf: Cannot find APIzerran.core.NoSuchMessage"},
      {R"({"fakeDns": 5})", "infra/conf: failed to read config file at line 1 char 12 > infra/conf: Config.fakeDns"},
  };
  for (const auto& c : cases) {
    const std::string got = FailureOf(c.doc);
    // rfind with position 0 can match just at the start, so this is a prefix test and further
    // causes may follow. A build that wrongly succeeds gives an empty text, which matches no row.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.doc << "\n got: " << got;
  }
  // The first row is reused to check the extra message that LoadJSONConfig puts in front. It is
  // compared in full here, so that row has to hold the complete error text and not just a prefix.
  auto wrapped = LoadJSONConfig(cases[0].doc);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().Text(), "infra/conf: failed to parse json config > " + cases[0].want);
}

// Mixes the older "inbound" and "inboundDetour" keys with "inbounds" in one document to fix how
// they combine, and covers the different ways to listen.
TEST(InboundObject, OverridesListenKindsAndLegacyOrder) {
  auto built = BuildConfigText(R"({
    "port": 1080,
    "inbound": {"protocol": "socks", "tag": "legacy"},
    "inboundDetour": [{"protocol": "http", "port": 8080, "tag": "detour", "domainOverride": ["HTTPS", "http"]}],
    "inbounds": [
      {"protocol": "HTTP", "port": 8081, "tag": "new", "sniffing": {"enabled": true, "destOverride": ["SSL", "http"]}},
      {"protocol": "socks", "listen": "/run/zerran.sock", "port": 9, "tag": "unix"},
      {"protocol": "dokodemo-door", "port": 9000, "tag": "redir", "settings": {"followRedirect": true}}],
    "outbounds": [{"protocol": "freedom"}]})");
  ASSERT_TRUE(built) << built.error().Text();
  std::vector<std::string> tags;
  for (const auto& in : built->inbound()) tags.push_back(in.tag());
  // The single "inbound" comes first, then "inboundDetour", then "inbounds", each list in its own
  // order.
  EXPECT_EQ(tags, (std::vector<std::string>{"legacy", "detour", "new", "unix", "redir"}));

  // This inbound names no port of its own and takes the top-level "port", 1080.
  auto legacy = Unpack<proxyman::ReceiverConfig>(built->inbound(0).receiver_settings());
  EXPECT_EQ(legacy.port_range().from(), 1080u);
  // The older "domainOverride" list is stored as enum values. "HTTPS" is read without regard to
  // case and becomes TLS, and the order of the list is kept.
  auto detour = Unpack<proxyman::ReceiverConfig>(built->inbound(1).receiver_settings());
  EXPECT_EQ(std::vector<int>(detour.domain_override().begin(), detour.domain_override().end()),
            (std::vector<int>{proxyman::TLS, proxyman::HTTP}));
  // The newer "destOverride" list is stored as strings instead, and "SSL" is normalised to "tls".
  auto fresh = Unpack<proxyman::ReceiverConfig>(built->inbound(2).receiver_settings());
  EXPECT_EQ(std::vector<std::string>(fresh.sniffing_settings().destination_override().begin(),
                                     fresh.sniffing_settings().destination_override().end()),
            (std::vector<std::string>{"tls", "http"}));
  // A listen value that is a file path is kept as a domain address, and the port given beside it
  // (9) is dropped, since a socket file has none.
  auto unix_socket = Unpack<proxyman::ReceiverConfig>(built->inbound(3).receiver_settings());
  EXPECT_FALSE(unix_socket.has_port_range());
  EXPECT_EQ(unix_socket.listen().domain(), "/run/zerran.sock");
  // "followRedirect" is written inside the protocol's own settings but also has to reach the
  // receiver.
  EXPECT_TRUE(Unpack<proxyman::ReceiverConfig>(built->inbound(4).receiver_settings()).receive_original_destination());
}

// Four names give three services: "unknown" is passed over without an error, while a name starting
// with "#" is taken as the full name of a message. The rest keep their order.
TEST(ApiSection, KnownServicesAndSkippedNames) {
  auto built = BuildConfigText(WithOutbound(
      R"("api": {"tag": "api", "services": ["StatsService", "unknown", "LoggerService", "#zerran.core.app.stats.Config"]})"));
  ASSERT_TRUE(built) << built.error().Text();
  // With log, dispatcher and the two proxyman apps ahead of it, the commander is at index 4 here
  // too.
  auto api = Unpack<core::app::commander::Config>(built->app(4));
  std::vector<std::string> types;
  for (const auto& s : api.service()) types.push_back(s.type());
  EXPECT_EQ(types, (std::vector<std::string>{"zerran.core.app.stats.command.Config", "zerran.core.app.log.command.Config",
                                             "zerran.core.app.stats.Config"}));
}

// Each key under "services" is the full name of a message, and its value is decoded into that
// message.
TEST(ServicesSection, DecodesByFullNameAndRefusesUnknownFields) {
  auto ok = BuildConfigText(WithOutbound(R"("services": {"zerran.core.app.browserforwarder.Config": {"listenAddr": "a"}})"));
  ASSERT_TRUE(ok) << ok.error().Text();
  // Service messages are added after the other apps, hence the last index.
  EXPECT_EQ(ok->app(ok->app_size() - 1).type(), "zerran.core.app.browserforwarder.Config");

  // The search covers the whole text, whatever messages stand in front. The name follows "service"
  // with no space between them.
  EXPECT_NE(FailureOf(WithOutbound(R"("services": {"zerran.core.NoSuch": {}})")).find("Cannot find servicezerran.core.NoSuch"),
            std::string::npos);
  // The message type exists here but has no field "bogus"; an unknown field fails the build
  // instead of being ignored.
  EXPECT_NE(FailureOf(WithOutbound(R"("services": {"zerran.core.app.browserforwarder.Config": {"bogus": 1}})"))
                .find("Cannot interpret service configure filezerran.core.app.browserforwarder.Config"),
            std::string::npos);
}

// Naming "FakeDNS" as a server is enough to add the pool app, with no "fakeDns" section. As no
// inbound sniffs for it, a warning is logged, but the build still succeeds.
TEST(FakeDNSStage, MakesPoolsAndWarnsWithoutSniffing) {
  // Has to exist before the build, which is when the warning is written.
  testing::CaptureLog log;
  auto built = BuildConfigText(WithOutbound(R"("dns": {"servers": ["FakeDNS"], "queryStrategy": "UseIPv4"})"));
  ASSERT_TRUE(built) << built.error().Text();
  bool found = false;
  // Looks through the whole list, so the test does not fix where the pool app stands.
  for (const auto& a : built->app()) found = found || a.type() == "zerran.core.app.dns.fakedns.FakeDnsPoolMulti";
  EXPECT_TRUE(found);
  EXPECT_TRUE(log.Contains("Defined FakeDNS but haven't enabled FakeDNS destOverride at any inbound."));
}

// Positions in errors must refer to the text as the user wrote it, so comments may not shift the
// line count.
TEST(DecodeJSONConfig, ReportsLinesOfTheCommentedText) {
  const std::string broken =
      "// one\n"
      "{\n"
      "  # three\n"
      "  \"log\": {},\n"
      "  /* five\n"
      "     six */\n"
      "  \"inbounds\": [ }\n"
      "}\n";
  auto r = DecodeJSONConfig(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("infra/conf: failed to read config file at line 7", 0), 0u) << r.error().Text();

  const std::string mistyped =
      "{\n"
      "  \"log\": {},\n"
      "  \"inbounds\": [\n"
      "    {\"protocol\": \"http\", \"port\": 80},\n"
      "    {\"protocol\": \"http\", \"tag\": 5}\n"
      "  ]\n"
      "}\n";
  auto t = DecodeJSONConfig(mistyped);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().rfind("infra/conf: failed to read config file at line 5 char 4", 0), 0u) << t.error().Text();
}

// Covers how a later document changes an earlier one. The result depends on the section, on how
// many list entries the later document has, on whether a tag is already present, and on the file
// name passed along.
TEST(Override, MergesSectionsAndTaggedLists) {
  // Returns an empty Config after recording a decode failure, so the calls that follow stay valid.
  auto parse = [](const std::string& text) {
    auto d = DecodeJSONConfig(text);
    EXPECT_TRUE(d) << d.error().Text();
    return d ? std::move(*d) : Config();
  };
  // A generic lambda, because inbound and outbound entries are different types that both have a
  // tag.
  auto tags = [](const auto& list) {
    std::vector<std::string> t;
    for (const auto& e : list) t.push_back(e.tag);
    return t;
  };
  const std::string base = R"({"log": {"loglevel": "info"}, "port": 1,
      "inbounds": [{"tag": "a", "protocol": "http", "port": 1}, {"tag": "b", "protocol": "http", "port": 2}],
      "outbounds": [{"tag": "x", "protocol": "freedom"}, {"tag": "y", "protocol": "freedom"}]})";

  Config c = parse(base);
  c.Override(parse(R"({"log": {"loglevel": "debug"}, "port": 9,
      "inbounds": [{"tag": "b", "protocol": "socks", "port": 3}],
      "outbounds": [{"tag": "z", "protocol": "blackhole"}]})"),
             "extra.json");
  // A section present in the later document takes the place of the earlier one.
  EXPECT_EQ(c.log->loglevel, "debug");
  EXPECT_EQ(c.port, 1);  // "port" is not merged
  // A single inbound whose tag already exists replaces that entry where it stands, so "b" stays
  // second and changes from http to socks.
  EXPECT_EQ(tags(c.inbound_configs), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.inbound_configs[1].protocol, "socks");
  // A single outbound with a new tag goes to the front of the list, ahead of "x" and "y".
  EXPECT_EQ(tags(c.outbound_configs), (std::vector<std::string>{"z", "x", "y"}));

  Config tail = parse(base);
  tail.Override(parse(R"({"outbounds": [{"tag": "z", "protocol": "blackhole"}], "inbounds": [{"tag": "c", "protocol": "http", "port": 4}]})"),
                "99_TAIL.json");
  // With "tail" in the file name, in upper case here, the new outbound goes to the end instead of
  // the front.
  EXPECT_EQ(tags(tail.outbound_configs), (std::vector<std::string>{"x", "y", "z"}));
  // A single inbound with a new tag is appended.
  EXPECT_EQ(tags(tail.inbound_configs), (std::vector<std::string>{"a", "b", "c"}));

  // Two inbounds in the later document replace the whole list, so neither "a" nor "b" survives.
  Config replaced = parse(base);
  replaced.Override(parse(R"({"inbounds": [{"tag": "p", "protocol": "http", "port": 5}, {"tag": "q", "protocol": "http", "port": 6}]})"),
                    "two.json");
  EXPECT_EQ(tags(replaced.inbound_configs), (std::vector<std::string>{"p", "q"}));
}

}  // namespace
}  // namespace zerran::infra::conf
