#pragma once
// The "streamSettings" object of an inbound or outbound (-> zerran.core.transport.internet.StreamConfig)
// and the document's deprecated top-level "transport" object (-> zerran.core.transport.Config).
//
// The per-network settings are kept as records, absent when their key is absent, so that the
// document build can give an object the "transport" section's settings where its own are missing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/sockopt.h"
#include "zerran-core/infra/conf/tcp.h"
#include "zerran-core/infra/conf/tls.h"
#include "zerran-core/infra/conf/transports_other.h"
#include "zerran-core/infra/conf/websocket.h"

namespace zerran::core::transport {
class Config;
namespace internet {
class StreamConfig;
}  // namespace internet
}  // namespace zerran::core::transport

namespace zerran::infra::conf {

// The transport name of a "network" word (any case): "tcp"; "kcp"/"mkcp" -> "mkcp";
// "ws"/"websocket" -> "websocket"; "h2"/"http" -> "http"; "ds"/"domainsocket" -> "domainsocket";
// "quic"; "gun"/"grpc" -> "gun". Anything else fails with
// "Config: unknown transport protocol: " + the word as written.
Result<std::string> TransportProtocolName(std::string_view network);

// The settings of each transport, shared by the stream object and the "transport" section.
struct NetworkSettings {
  std::optional<TCPConfig> tcp_settings;
  std::optional<KCPConfig> kcp_settings;
  std::optional<WebSocketConfig> ws_settings;
  std::optional<HTTPConfig> http_settings;
  std::optional<DomainSocketConfig> ds_settings;
  std::optional<QUICConfig> quic_settings;
  std::optional<GunConfig> gun_settings;
  std::optional<GunConfig> grpc_settings;  // used when gun_settings is absent
};

struct StreamConfig : NetworkSettings {
  std::optional<std::string> network;  // absent means "tcp"
  std::string security;                // "tls" in any case adds TLS
  std::optional<TLSConfig> tls_settings;
  std::optional<SocketConfig> socket_settings;

  // Takes "transport"'s TCP, mKCP, WebSocket, HTTP/2 and domain socket settings where this object
  // has none (the other networks are not filled).
  void FillAbsentFrom(const NetworkSettings& transport);

  Result<std::unique_ptr<core::transport::internet::StreamConfig>> Build() const;
};
Result<void> Decode(const Json& j, StreamConfig& out);

struct TransportConfig : NetworkSettings {
  Result<std::unique_ptr<core::transport::Config>> Build() const;
};
Result<void> Decode(const Json& j, TransportConfig& out);

}  // namespace zerran::infra::conf
