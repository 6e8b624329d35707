#pragma once
// The settings of the transports that only their keys describe: mKCP, HTTP/2, domain socket, QUIC
// and gRPC ("gun"), with the datagram header kinds that mKCP and QUIC share.
#include <cstdint>
#include <optional>
#include <string>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/loader.h"
#include "zerran-core/infra/conf/tcp.h"

namespace zerran::infra::conf {

// id key "type": "none", "srtp", "utp", "wechat-video", "dtls", "wireguard".
const JSONConfigLoader& KCPHeaderLoader();

// "kcpSettings" -> zerran.core.transport.internet.kcp.Config; absent keys stay unset.
struct KCPConfig final : Buildable {
  std::optional<std::uint32_t> mtu;                  // 576..1460
  std::optional<std::uint32_t> tti;                  // 10..100
  std::optional<std::uint32_t> uplink_capacity;
  std::optional<std::uint32_t> downlink_capacity;
  std::optional<bool> congestion;
  std::optional<std::uint32_t> read_buffer_size;   // MiB; 0 means 512 KiB
  std::optional<std::uint32_t> write_buffer_size;  // MiB; 0 means 512 KiB
  std::optional<Json> header_config;
  std::optional<std::string> seed;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, KCPConfig& out);

// "httpSettings" -> zerran.core.transport.internet.http.Config (HTTP/2).
struct HTTPConfig final : Buildable {
  std::optional<cfgcommon::StringList> host;
  std::string path;
  std::string method;
  HTTPHeaderMap headers;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, HTTPConfig& out);

// "dsSettings" -> zerran.core.transport.internet.domainsocket.Config.
struct DomainSocketConfig final : Buildable {
  std::string path;
  bool abstract = false;
  bool padding = false;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, DomainSocketConfig& out);

// "quicSettings" -> zerran.core.transport.internet.quic.Config.
struct QUICConfig final : Buildable {
  std::string security;
  std::string key;
  std::optional<Json> header_config;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, QUICConfig& out);

// "gunSettings" / "grpcSettings" -> zerran.core.transport.internet.grpc.Config.
struct GunConfig final : Buildable {
  std::string service_name;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, GunConfig& out);

}  // namespace zerran::infra::conf
