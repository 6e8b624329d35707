/*
 * Checks how a stream settings object in JSON becomes a StreamConfig message: the chosen network
 * and security, the list of transport entries and the socket options. Most tests feed a text to
 * BuildStream, which decodes and then builds, and compare parts of the result. Transport and
 * security settings are stored packed, so they are unpacked before their fields can be compared as
 * text. Failures are covered by two tests, one for the combined path and one that calls Decode
 * alone, and both compare the complete error text. The tests share helpers but no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "stream_support.h"

namespace zerran::infra::conf {
namespace {

using testing::BuildStream;
using testing::EntrySettings;
using testing::EqualsText;
using testing::kTLS;

// Reduces the transport entries to pairs of protocol name and packed message type, in stored
// order, so a single comparison checks number, order and type without unpacking anything.
std::vector<std::pair<std::string, std::string>> Entries(const testing::internet::StreamConfig& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : s.transport_settings()) out.emplace_back(t.protocol_name(), t.settings().type());
  return out;
}

TEST(StreamSettings, Shapes) {
  using E = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* json;
    const char* protocol;
    const char* security_type;
    E entries;
  };
  const std::string ws = "zerran.core.transport.internet.websocket.Config";
  const std::string tcp = "zerran.core.transport.internet.tcp.Config";
  // The network only sets the protocol name and adds no entry: "WS" without wsSettings leaves the
  // list empty, and settings for other networks are built as well. Entries follow a fixed order,
  // not the order of the JSON keys, as the row with all seven shows. TLS settings have no effect
  // unless security asks for TLS.
  const Case cases[] = {
      {"{}", "tcp", "", {}},
      {"null", "tcp", "", {}},
      {R"({"network":"ws","wsSettings":{}})", "websocket", "", {{"websocket", ws}}},
      {R"({"network":"WS"})", "websocket", "", {}},
      {R"({"security":"TLS"})", "tcp", kTLS, {}},
      {R"({"security":"none","tlsSettings":{"serverName":"x.example"}})", "tcp", "", {}},
      {R"({"security":"quantum"})", "tcp", "", {}},  // a word other than "tls" adds no security
      // Every present settings object is built, whatever the network; TCP comes first.
      {R"({"network":"websocket","wsSettings":{},"tcpSettings":{}})", "websocket", "", {{"tcp", tcp}, {"websocket", ws}}},
      {R"({"grpcSettings":{},"quicSettings":{},"dsSettings":{},"httpSettings":{},"wsSettings":{},"kcpSettings":{},
          "tcpSettings":{}})",
       "tcp",
       "",
       {{"tcp", tcp},
        {"mkcp", "zerran.core.transport.internet.kcp.Config"},
        {"websocket", ws},
        {"http", "zerran.core.transport.internet.http.Config"},
        {"domainsocket", "zerran.core.transport.internet.domainsocket.Config"},
        {"quic", "zerran.core.transport.internet.quic.Config"},
        {"gun", "zerran.core.transport.internet.grpc.Config"}}},
  };
  for (const auto& c : cases) {
    auto s = BuildStream(c.json);
    ASSERT_TRUE(s) << c.json << ": " << s.error().Text();
    EXPECT_EQ((*s)->protocol_name(), c.protocol) << c.json;
    EXPECT_EQ((*s)->protocol(), testing::internet::TCP) << c.json;  // the older field stays unset
    EXPECT_EQ((*s)->security_type(), c.security_type) << c.json;
    // The first character of an empty string is the terminating zero, so "" expects no security
    // record and a type name expects exactly one.
    EXPECT_EQ((*s)->security_settings_size(), *c.security_type ? 1 : 0) << c.json;
    EXPECT_EQ(Entries(**s), c.entries) << c.json;
    // No row has a "sockopt" key, and without it the socket settings stay absent instead of being
    // filled with defaults.
    EXPECT_FALSE((*s)->has_socket_settings()) << c.json;
  }
}

TEST(StreamSettings, NetworkWords) {
  // Several words lead to one stored name, in any case: "ws" gives "websocket", "h2" gives "http"
  // and "gRPC" gives "gun". The stored name is also what labels the matching transport entry.
  const std::pair<const char*, const char*> cases[] = {
      {"tcp", "tcp"},   {"TCP", "tcp"},         {"kcp", "mkcp"}, {"mKCP", "mkcp"},   {"ws", "websocket"},
      {"websocket", "websocket"}, {"h2", "http"}, {"http", "http"}, {"ds", "domainsocket"},
      {"domainsocket", "domainsocket"}, {"quic", "quic"}, {"gun", "gun"}, {"gRPC", "gun"},
  };
  for (const auto& [word, name] : cases) {
    auto s = BuildStream(std::string(R"({"network":")") + word + "\"}");
    ASSERT_TRUE(s) << word;
    EXPECT_EQ((*s)->protocol_name(), name) << word;
  }
}

TEST(StreamSettings, TLSWithoutSettingsIsAnEmptyTLSRecord) {
  // Asking for TLS without giving settings still adds a record. It is empty, but it is needed
  // because its type is what marks the stream as using TLS.
  auto s = BuildStream(R"({"security":"Tls"})");
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ((*s)->security_settings_size(), 1);
  EXPECT_EQ((*s)->security_settings(0).type(), kTLS);
  // The record is packed with its type name, and Unpack gives a pointer that has to be checked
  // before it is dereferenced.
  auto tls = zerran::testing::Unpack((*s)->security_settings(0));
  ASSERT_TRUE(tls);
  EXPECT_TRUE(EqualsText(*tls, kTLS, ""));

  auto with = BuildStream(R"({"security":"tls","tlsSettings":{"serverName":"x.example"}})");
  ASSERT_TRUE(with) << with.error().Text();
  auto named = zerran::testing::Unpack((*with)->security_settings(0));
  ASSERT_TRUE(named);
  EXPECT_TRUE(EqualsText(*named, kTLS, R"(server_name: "x.example")"));
}

TEST(StreamSettings, GunSettingsWinOverGRPCSettings) {
  // Both keys configure the same transport, so giving both yields one entry taken from
  // gunSettings, not two entries and not a mixture.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"gunSettings":{"serviceName":"gun"},"grpcSettings":{"serviceName":"grpc"}})", "gun"},
      {R"({"grpcSettings":{"serviceName":"grpc"}})", "grpc"},
  };
  for (const auto& [json, service] : cases) {
    auto s = BuildStream(json);
    ASSERT_TRUE(s) << json;
    ASSERT_EQ((*s)->transport_settings_size(), 1) << json;
    EXPECT_EQ((*s)->transport_settings(0).protocol_name(), "gun");
    auto settings = EntrySettings(**s, 0);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(EqualsText(*settings, "zerran.core.transport.internet.grpc.Config",
                           std::string("service_name: \"") + service + "\""))
        << json;
  }
}

TEST(StreamSettings, SocketOptions) {
  // Fast open has three states: an absent key is AsIs, false is Disable and true is Enable. The
  // queue length is 4096 both when absent and when 0, so an explicit 0 cannot be expressed. An
  // unknown tproxy word such as "transparent" becomes Off without an error.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "tfo: AsIs tfo_queue_length: 4096"},
      {R"({"tcpFastOpen":false})", "tfo: Disable tfo_queue_length: 4096"},
      {R"({"tcpFastOpen":true,"tcpFastOpenQueueLength":10})", "tfo: Enable tfo_queue_length: 10"},
      {R"({"tcpFastOpenQueueLength":0})", "tfo_queue_length: 4096"},
      {R"({"tproxy":"TProxy"})", "tproxy: TProxy tfo_queue_length: 4096"},
      {R"({"tproxy":"redirect"})", "tproxy: Redirect tfo_queue_length: 4096"},
      {R"({"tproxy":"off"})", "tproxy: Off tfo_queue_length: 4096"},
      {R"({"tproxy":"transparent"})", "tproxy: Off tfo_queue_length: 4096"},
      {R"({"mark":255,"acceptProxyProtocol":true,"tcpKeepAliveInterval":-1,"tcpKeepAliveIdle":30})",
       "mark: 255 accept_proxy_protocol: true tcp_keep_alive_interval: -1 tcp_keep_alive_idle: 30 "
       "tfo_queue_length: 4096"},
  };
  for (const auto& [json, want] : cases) {
    auto s = BuildStream(std::string(R"({"sockopt":)") + json + "}");
    ASSERT_TRUE(s) << json << ": " << s.error().Text();
    // An empty "sockopt" object is enough to create the settings, in contrast to leaving the key
    // out.
    ASSERT_TRUE((*s)->has_socket_settings()) << json;
    EXPECT_TRUE(EqualsText((*s)->socket_settings(), "zerran.core.transport.internet.SocketConfig", want)) << json;
  }
}

TEST(StreamSettings, Failures) {
  // An empty network is an error, although an absent one means tcp. An unknown network is quoted
  // as written, so "Foo" keeps its capital. Errors from a transport are wrapped in a message
  // naming that transport, with the cause after it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"network":"udp"})", "infra/conf: Config: unknown transport protocol: udp"},
      {R"({"network":"Foo"})", "infra/conf: Config: unknown transport protocol: Foo"},
      {R"({"network":""})", "infra/conf: Config: unknown transport protocol: "},
      {R"({"security":"tls","tlsSettings":{"certificates":[{}]}})",
       "infra/conf: Failed to build TLS config. > infra/conf: failed to parse certificate > infra/conf: both file "
       "and bytes are empty."},
      {R"({"tcpSettings":{"header":{"type":"bad"}}})",
       "infra/conf: Failed to build TCP config. > infra/conf: invalid TCP header config > infra/conf: unknown "
       "config id: bad"},
      {R"({"kcpSettings":{"mtu":1500}})",
       "infra/conf: Failed to build mKCP config. > infra/conf: invalid mKCP MTU size: 1500"},
      {R"({"httpSettings":{"headers":{"X-A":null}}})",
       "infra/conf: Failed to build HTTP config. > infra/conf: empty HTTP header value: X-A"},
      {R"({"quicSettings":{"header":{}}})",
       "infra/conf: Failed to build QUIC config. > infra/conf: invalid QUIC header config. > infra/conf: type not "
       "found in JSON context"},
      // A network that fails is reported before the other settings are looked at.
      {R"({"network":"udp","kcpSettings":{"mtu":1}})", "infra/conf: Config: unknown transport protocol: udp"},
  };
  for (const auto& [json, text] : cases) {
    auto s = BuildStream(json);
    ASSERT_FALSE(s) << json;
    EXPECT_EQ(s.error().Text(), text) << json;
  }
}

TEST(StreamSettings, DecodeFailures) {
  // The path in the error grows with nesting: the outer key comes first, then the inner record and
  // its key. 3000000000 would fit an unsigned 32-bit number, whose limit is 4294967295, but not a
  // signed one, whose limit is 2147483647, and it is refused, not wrapped.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"network":5})", "infra/conf: StreamConfig.network > infra/conf: cannot read number 5 as a string"},
      {R"({"wsSettings":5})",
       "infra/conf: StreamConfig.wsSettings > infra/conf: WebSocketConfig > infra/conf: cannot read number 5 as "
       "an object"},
      {R"({"sockopt":{"tcpFastOpen":"yes"}})",
       R"(infra/conf: StreamConfig.sockopt > infra/conf: SocketConfig.tcpFastOpen > infra/conf: cannot read string "yes" as a bool)"},
      {R"({"wsSettings":{"maxEarlyData":3000000000}})",
       "infra/conf: StreamConfig.wsSettings > infra/conf: WebSocketConfig.maxEarlyData > infra/conf: cannot "
       "read number 3000000000 as a smaller number"},
  };
  for (const auto& [json, text] : cases) {
    StreamConfig stream;
    // Stops after decoding, so these errors are known to arise before anything is built.
    auto r = Decode(Json::parse(json), stream);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().Text(), text) << json;
  }
}

TEST(StreamSettings, WebSocketKeys) {
  struct Case {
    const char* json;
    const char* want;
  };
  // An empty object gives a message with no field set, so no defaults are written into it. Headers
  // become repeated key and value entries, not a map.
  const Case cases[] = {
      {"{}", ""},
      {R"({"path":"/ws","headers":{"Host":"h.example","X-B":"b"},"acceptProxyProtocol":true,"maxEarlyData":2048,
          "useBrowserForwarding":true,"earlyDataHeaderName":"Sec-WebSocket-Protocol"})",
       R"(path: "/ws" header { key: "Host" value: "h.example" } header { key: "X-B" value: "b" }
          accept_proxy_protocol: true max_early_data: 2048 use_browser_forwarding: true
          early_data_header_name: "Sec-WebSocket-Protocol")"},
  };
  for (const auto& c : cases) {
    auto s = BuildStream(std::string(R"({"network":"ws","wsSettings":)") + c.json + "}");
    ASSERT_TRUE(s) << c.json;
    // The entry is read by index below, so its presence has to be settled first.
    ASSERT_EQ((*s)->transport_settings_size(), 1);
    auto ws = EntrySettings(**s, 0);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(EqualsText(*ws, "zerran.core.transport.internet.websocket.Config", c.want)) << c.json;
  }
}

}  // namespace
}  // namespace zerran::infra::conf
