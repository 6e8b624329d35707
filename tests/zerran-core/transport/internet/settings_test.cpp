/*
 * Checks how a stream's transport, security and socket settings are looked up in protobuf messages
 * and gathered into one in-memory configuration. Stream builds messages from text, TcpEntry wraps
 * a TCP config as a typed message, and AsTcp shows whether a lookup gave back that concrete type.
 * The accept_proxy_protocol flag, false by default, is the marker that tells one source of
 * settings from another. Failures are compared by their exact text, so rewording an error in the
 * library breaks these tests.
 */
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/config.pb.h"
#include "zerran-core/transport/global.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/headers/noop/config.pb.h"
#include "zerran-core/transport/internet/kcp/config.pb.h"
#include "zerran-core/transport/internet/memory_config.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"
#include "zerran-core/transport/internet/tls/config.pb.h"

namespace zerran::transport::internet {
namespace {

namespace pb = core::transport::internet;
using TcpConfig = pb::tcp::Config;

// ASSERT macros cannot be used in a function that returns a value, so a parse failure is only
// recorded and the test goes on with whatever the message holds. The text is printed to identify
// the bad case.
pb::StreamConfig Stream(const std::string& text) {
  pb::StreamConfig s;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &s)) << text;
  return s;
}

// The settings are stored as a typed message, so a lookup has to decode them by type name before
// AsTcp can recognise them. An empty name leaves the entry to be identified by its protocol
// enumeration.
pb::TransportConfig TcpEntry(bool accept_proxy, const std::string& name = "tcp") {
  TcpConfig tcp;
  tcp.set_accept_proxy_protocol(accept_proxy);
  pb::TransportConfig entry;
  entry.set_protocol_name(name);
  *entry.mutable_settings() = common::serial::ToTypedMessage(tcp);
  return entry;
}

// Gives null for an empty pointer as well as for settings of another type. The result is borrowed
// from `settings` and must not outlive the object held there.
const TcpConfig* AsTcp(const SettingsPtr& settings) { return dynamic_cast<const TcpConfig*>(settings.get()); }

// Values are passed as plain ints so that numbers outside the enumeration can be tried: 6, just
// past the last name, and -1 must both give "unknown".
TEST(TransportNames, ProtocolEnumerationNames) {
  const std::vector<std::pair<int, std::string_view>> cases{
      {0, "tcp"}, {1, "udp"}, {2, "mkcp"}, {3, "websocket"}, {4, "http"}, {5, "domainsocket"}, {6, "unknown"}, {-1, "unknown"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(TransportProtocolName(value), name) << value;
}

// A set protocol_name wins over the enumeration: WebSocket with the name "tcp" gives "tcp".
// Without a name the enumeration decides, and an empty message ends at "tcp". "gun" is no
// enumeration name, yet it comes back as it is, so this step does not check names.
TEST(TransportNames, EffectiveName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "tcp"},
      {"protocol: WebSocket", "websocket"},
      {"protocol: WebSocket protocol_name: \"tcp\"", "tcp"},
      {"protocol_name: \"gun\"", "gun"},
      {"protocol: MKCP", "mkcp"},
  };
  for (const auto& [text, name] : cases) {
    auto s = Stream(text);
    EXPECT_EQ(EffectiveProtocolName(&s), name) << text;
  }
  // The cast states which message type the null stands for. Missing stream settings give the same
  // name as empty ones.
  EXPECT_EQ(EffectiveProtocolName(static_cast<const pb::StreamConfig*>(nullptr)), "tcp");
  pb::TransportConfig entry;
  entry.set_protocol(pb::UDP);
  EXPECT_EQ(EffectiveProtocolName(entry), "udp");
}

TEST(TransportSettings, CreateTransportConfigKnowsRegisteredTransports) {
  auto tcp = CreateTransportConfig("tcp");
  ASSERT_TRUE(tcp);
  EXPECT_NE(AsTcp(*tcp), nullptr);
  auto kcp = CreateTransportConfig("mkcp");
  ASSERT_TRUE(kcp);
  // The full protobuf type name identifies the settings without a cast to the KCP class.
  EXPECT_EQ((*kcp)->GetTypeName(), "zerran.core.transport.internet.kcp.Config");
  auto unknown = CreateTransportConfig("carrier-pigeon");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown transport protocol: carrier-pigeon");
}

// In each step the entry expected to win carries true, while the competing entry or the defaults
// carry false, so the flag alone shows where the result came from.
TEST(GlobalSettingsTest, StreamEntriesThenGlobalEntriesThenDefaults) {
  // Two entries for "tcp": the first one counts. An entry named by its enumeration matches too.
  pb::StreamConfig stream;
  *stream.add_transport_settings() = TcpEntry(true);
  *stream.add_transport_settings() = TcpEntry(false);
  auto got = GetTransportSettingsFor({}, &stream, "tcp");
  ASSERT_TRUE(got);
  ASSERT_NE(AsTcp(*got), nullptr);
  EXPECT_TRUE(AsTcp(*got)->accept_proxy_protocol());

  pb::StreamConfig by_enum;
  // With the name left empty, only the enumeration can identify this entry.
  auto entry = TcpEntry(true, "");
  entry.set_protocol(pb::TCP);
  *by_enum.add_transport_settings() = entry;
  got = GetTransportSettingsFor({}, &by_enum, "tcp");
  ASSERT_TRUE(got && AsTcp(*got));
  EXPECT_TRUE(AsTcp(*got)->accept_proxy_protocol());

  // Nothing in the stream: the global section of the context's engine; another engine's context
  // (one without the section) gets the defaults.
  core::transport::Config global;
  *global.add_transport_settings() = TcpEntry(true);
  const auto with_global = ContextWithGlobalTransportSettings({}, global);
  // A null stream is allowed and has no entries, so the lookup goes on to the context.
  got = GetTransportSettingsFor(with_global, nullptr, "tcp");
  ASSERT_TRUE(got && AsTcp(*got));
  EXPECT_TRUE(AsTcp(*got)->accept_proxy_protocol());
  // The same call with an empty context gives false, which proves that the true above came from
  // the global section and not from the defaults.
  got = GetTransportSettingsFor({}, nullptr, "tcp");
  ASSERT_TRUE(got && AsTcp(*got));
  EXPECT_FALSE(AsTcp(*got)->accept_proxy_protocol());
}

TEST(TransportSettings, UndecodableEntryFails) {
  pb::StreamConfig stream;
  auto* entry = stream.add_transport_settings();
  entry->set_protocol_name("tcp");
  // The entry matches by name but carries a type that cannot be resolved. The lookup has to report
  // this; falling back to the defaults would silently drop what was configured.
  entry->mutable_settings()->set_type("zerran.core.no.such.Config");
  auto got = GetTransportSettingsFor({}, &stream, "tcp");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Serial: Unknown type: zerran.core.no.such.Config");
}

// Candidates are chosen by comparing their type with security_type, not by position: the noop
// entry comes first and must be passed over to reach the TLS entry with "example.com".
TEST(SecuritySettings, MatchingCandidateElseDefaultOfTheType) {
  pb::tls::Config tls;
  tls.set_server_name("example.com");
  pb::StreamConfig stream;
  stream.set_security_type("zerran.core.transport.internet.tls.Config");
  *stream.add_security_settings() = common::serial::ToTypedMessage(pb::headers::noop::ConnectionConfig());
  *stream.add_security_settings() = common::serial::ToTypedMessage(tls);
  auto got = GetSecuritySettings(stream);
  ASSERT_TRUE(got);
  const auto* decoded = dynamic_cast<const pb::tls::Config*>(got->get());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->server_name(), "example.com");

  // With no candidate left, the type name alone is enough to get a message of that type, whose
  // server name is then empty.
  stream.clear_security_settings();
  got = GetSecuritySettings(stream);
  ASSERT_TRUE(got);
  decoded = dynamic_cast<const pb::tls::Config*>(got->get());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->server_name(), "");

  // There is neither a candidate nor a known type to make a default from, so the error of the type
  // lookup comes back.
  stream.set_security_type("zerran.core.no.such.Security");
  got = GetSecuritySettings(stream);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Serial: Unknown type: zerran.core.no.such.Security");
}

// Null stream settings are not an error. The protocol settings are filled in even then, while
// security and socket settings stay null, so code using the result has to check those two.
TEST(MemoryStreamConfig, NoStreamSettingsMeanPlainTcp) {
  auto memory = ToMemoryStreamConfig({}, nullptr);
  ASSERT_TRUE(memory);
  EXPECT_EQ((*memory)->protocol_name, "tcp");
  EXPECT_NE(AsTcp((*memory)->protocol_settings), nullptr);
  EXPECT_TRUE((*memory)->security_type.empty());
  EXPECT_EQ((*memory)->security_settings, nullptr);
  EXPECT_EQ((*memory)->socket_settings, nullptr);
}

TEST(MemoryStreamConfig, CarriesSocketAndSecuritySettings) {
  auto stream = Stream(R"(protocol_name: "tcp"
      security_type: "zerran.core.transport.internet.tls.Config"
      socket_settings { tfo: Disable tcp_keep_alive_idle: 30 })");
  auto memory = ToMemoryStreamConfig({}, &stream);
  ASSERT_TRUE(memory);
  ASSERT_NE((*memory)->socket_settings, nullptr);
  EXPECT_EQ((*memory)->socket_settings->tfo(), pb::SocketConfig::Disable);
  EXPECT_EQ((*memory)->socket_settings->tcp_keep_alive_idle(), 30);
  EXPECT_EQ((*memory)->security_type, "zerran.core.transport.internet.tls.Config");
  // The text names a security type but lists no security settings, so this object is the default
  // of the type.
  EXPECT_NE(dynamic_cast<const pb::tls::Config*>((*memory)->security_settings.get()), nullptr);
}

// The messages equal those the direct lookups give in the tests above, so the conversion must add
// no text of its own.
TEST(MemoryStreamConfig, FailuresComeBackAsTheyAre) {
  auto unknown = Stream(R"(protocol_name: "carrier-pigeon")");
  auto memory = ToMemoryStreamConfig({}, &unknown);
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error().Message(), "unknown transport protocol: carrier-pigeon");

  auto bad_security = Stream(R"(security_type: "zerran.core.no.such.Security")");
  memory = ToMemoryStreamConfig({}, &bad_security);
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error().Message(), "Serial: Unknown type: zerran.core.no.such.Security");
}

TEST(SocketSettings, BindAddressNeedsAddressAndPort) {
  pb::SocketConfig s;
  EXPECT_FALSE(HasBindAddress(nullptr));
  EXPECT_FALSE(HasBindAddress(&s));
  // The length is passed because the bytes contain zeros: a plain literal would end at the first
  // one and keep only 0x7f. The port is still 0 here, so the address alone does not count.
  s.set_bind_address(std::string("\x7f\x00\x00\x01", 4));
  EXPECT_FALSE(HasBindAddress(&s));
  s.set_bind_port(5000);
  EXPECT_TRUE(HasBindAddress(&s));
}

using RegistryDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so the fatal exit does not end the test
// program, and matches the pattern against what the child wrote to stderr. The "tcp" entries must
// already be registered for these calls to be the second ones.
TEST_F(RegistryDeathTest, SecondRegistrationOfANameIsFatal) {
  // The threadsafe style starts the test program afresh for the child instead of only forking,
  // which matters once other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(RegisterTransportDialer("tcp", nullptr), "tcp dialer already registered");
  // The pattern is a regular expression, so the escaped dot asks for a literal full stop.
  EXPECT_DEATH(RegisterTransportListener("tcp", nullptr), "tcp listener already registered\\.");
  EXPECT_DEATH(RegisterProtocolConfigCreator("tcp", nullptr), "protocol tcp is already registered");
}

}  // namespace
}  // namespace zerran::transport::internet
