/*
 * Turns decoded stream and transport settings into protobuf messages. Decoding fills the optional
 * records; FillAbsentFrom can then supply missing ones, and has to run before Build, which only
 * reads them. Both Build methods pass their NetworkSettings part to BuildTransportSettings, which
 * walks one table and appends typed entries for the records it finds. The stream build also picks
 * the protocol name and adds TLS and socket options. The first failure ends a build, and the
 * half-filled message is dropped with it.
 */
#include "zerran-core/infra/conf/transport.h"

#include <array>
#include <utility>

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/infra/conf/words.h"
#include "zerran-core/transport/config.pb.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace internet = ::zerran::core::transport::internet;
using TransportList = google::protobuf::RepeatedPtrField<internet::TransportConfig>;

// The networks in the order their entries are built, with the failure that wraps a bad one.
struct NetworkEntry {
  // Spelled exactly as TransportProtocolName returns it; the two lists hold the same seven names
  // and need to change together.
  std::string_view protocol;
  std::string_view failure;
  // The result points into the NetworkSettings passed in and is valid only as long as that object;
  // null means there is nothing to build.
  const Buildable* (*settings)(const NetworkSettings&);
};

template <typename T>
const Buildable* Present(const std::optional<T>& s) {
  return s ? &*s : nullptr;
}

// For "gun" both branches of the conditional are lvalues of one type, so Present gets a reference
// to the member itself and not to a temporary copy. When gunSettings and grpcSettings are both
// given, gunSettings wins and a single entry is built.
constexpr std::array<NetworkEntry, 7> kNetworks{{
    {"tcp", "Failed to build TCP config.", [](const NetworkSettings& s) { return Present(s.tcp_settings); }},
    {"mkcp", "Failed to build mKCP config.", [](const NetworkSettings& s) { return Present(s.kcp_settings); }},
    {"websocket", "Failed to build WebSocket config.",
     [](const NetworkSettings& s) { return Present(s.ws_settings); }},
    {"http", "Failed to build HTTP config.", [](const NetworkSettings& s) { return Present(s.http_settings); }},
    {"domainsocket", "Failed to build DomainSocket config.",
     [](const NetworkSettings& s) { return Present(s.ds_settings); }},
    {"quic", "Failed to build QUIC config.", [](const NetworkSettings& s) { return Present(s.quic_settings); }},
    {"gun", "Failed to build gRPC config.",
     [](const NetworkSettings& s) { return Present(s.gun_settings ? s.gun_settings : s.grpc_settings); }},
}};

// One entry for every settings object present, whatever network is chosen.
Result<void> BuildTransportSettings(const NetworkSettings& s, TransportList& out) {
  for (const auto& n : kNetworks) {
    const Buildable* settings = n.settings(s);
    if (settings == nullptr) continue;
    // Built before out.Add(), so a failure leaves no blank entry in the list.
    auto built = settings->Build();
    if (!built) return unexpected(NewError(n.failure).Base(std::move(built.error())));
    auto* entry = out.Add();
    entry->set_protocol_name(std::string(n.protocol));
    *entry->mutable_settings() = common::serial::ToTypedMessage(**built);
  }
  return {};
}

// A StreamConfig arrives here as its NetworkSettings base, so both kinds of object read the same
// keys; record only tells DecodeObject which one it is.
Result<void> DecodeNetworkSettings(const Json& j, std::string_view record, NetworkSettings& out) {
  return DecodeObject(j, record,
                      {Bind("tcpSettings", out.tcp_settings), Bind("kcpSettings", out.kcp_settings),
                       Bind("wsSettings", out.ws_settings), Bind("httpSettings", out.http_settings),
                       Bind("dsSettings", out.ds_settings), Bind("quicSettings", out.quic_settings),
                       Bind("gunSettings", out.gun_settings), Bind("grpcSettings", out.grpc_settings)});
}

}  // namespace

// For example, "GRPC" gives "gun" and "h2" gives "http". An empty word matches no row and fails
// like an unknown one.
Result<std::string> TransportProtocolName(std::string_view network) {
  std::string_view name = WordValue<std::string_view>(
      {{"tcp", "tcp"},
       {"kcp", "mkcp"},
       {"mkcp", "mkcp"},
       {"ws", "websocket"},
       {"websocket", "websocket"},
       {"h2", "http"},
       {"http", "http"},
       {"ds", "domainsocket"},
       {"domainsocket", "domainsocket"},
       {"quic", "quic"},
       {"gun", "gun"},
       {"grpc", "gun"}},
      network, {});
  // No row maps to an empty name, so empty can only be the fallback.
  if (name.empty()) return unexpected(NewError("Config: unknown transport protocol: ", network));
  return std::string(name);
}

// Works on whole records, with no merging key by key: if this object has its own tcp_settings,
// nothing of the other's is mixed in.
void StreamConfig::FillAbsentFrom(const NetworkSettings& transport) {
  if (!tcp_settings) tcp_settings = transport.tcp_settings;
  if (!kcp_settings) kcp_settings = transport.kcp_settings;
  if (!ws_settings) ws_settings = transport.ws_settings;
  if (!http_settings) http_settings = transport.http_settings;
  if (!ds_settings) ds_settings = transport.ds_settings;
}

// Reads the same JSON object twice, first for the per-network records and then for the stream's
// own keys.
Result<void> Decode(const Json& j, StreamConfig& out) {
  if (auto r = DecodeNetworkSettings(j, "StreamConfig", out); !r) return r;
  return DecodeObject(j, "StreamConfig",
                      {Bind("network", out.network), Bind("security", out.security),
                       Bind("tlsSettings", out.tls_settings), Bind("sockopt", out.socket_settings)});
}

// With network "ws" and both tcpSettings and wsSettings present, the protocol name is "websocket"
// and the list holds two entries, "tcp" then "websocket".
Result<std::unique_ptr<internet::StreamConfig>> StreamConfig::Build() const {
  auto config = std::make_unique<internet::StreamConfig>();
  config->set_protocol_name("tcp");
  if (network) {
    auto name = TransportProtocolName(*network);
    if (!name) return unexpected(std::move(name.error()));
    config->set_protocol_name(*name);
  }
  // With another security word, tls_settings is neither built nor checked. With "tls" and no
  // tlsSettings, a default TLSConfig is built, so TLS is still added.
  if (EqualFoldWord(security, "tls")) {
    auto built = tls_settings ? tls_settings->Build() : TLSConfig{}.Build();
    if (!built) return unexpected(NewError("Failed to build TLS config.").Base(std::move(built.error())));
    auto typed = common::serial::ToTypedMessage(**built);
    // The type has to be read here, before typed is moved into the list below.
    config->set_security_type(typed.type());
    *config->add_security_settings() = std::move(typed);
  }
  if (auto r = BuildTransportSettings(*this, *config->mutable_transport_settings()); !r) {
    return unexpected(std::move(r.error()));
  }
  // Socket options cannot fail to build, so "Failed to build sockopt." never arises.
  if (socket_settings) *config->mutable_socket_settings() = *socket_settings->Build();
  return config;
}

Result<void> Decode(const Json& j, TransportConfig& out) { return DecodeNetworkSettings(j, "TransportConfig", out); }

// Without any settings this succeeds with an empty list.
Result<std::unique_ptr<core::transport::Config>> TransportConfig::Build() const {
  auto config = std::make_unique<core::transport::Config>();
  if (auto r = BuildTransportSettings(*this, *config->mutable_transport_settings()); !r) {
    return unexpected(std::move(r.error()));
  }
  return config;
}

}  // namespace zerran::infra::conf
