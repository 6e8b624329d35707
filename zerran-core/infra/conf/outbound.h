/*
 * The structs hold the decoded values, with optionals marking sections that may be absent. Decode
 * must run before Build, which checks the values and leaves the struct unchanged.
 */
#pragma once
// One outbound object of the document and its build into an outbound handler configuration.
#include <optional>
#include <string>

#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/transport.h"

namespace zerran::core {
class OutboundHandlerConfig;
}

namespace zerran::infra::conf {

struct ProxyConfig {
  std::string tag;
  bool transport_layer = false;
};
Result<void> Decode(const Json& j, ProxyConfig& out);

struct MuxConfig {
  bool enabled = false;
  // Negative leaves multiplex settings out of the build, and 0 stands for 8.
  std::int16_t concurrency = 0;
};
Result<void> Decode(const Json& j, MuxConfig& out);

struct OutboundDetourConfig {
  std::string protocol;
  // Build rejects a domain here.
  std::optional<cfgcommon::Address> send_through;
  std::string tag;
  std::optional<Json> settings;
  std::optional<StreamConfig> stream_setting;
  std::optional<ProxyConfig> proxy_settings;
  std::optional<MuxConfig> mux_settings;

  // OutboundHandlerConfig is only declared above, so callers must include its protobuf header.
  Result<core::OutboundHandlerConfig> Build() const;
};
Result<void> Decode(const Json& j, OutboundDetourConfig& out);

}  // namespace zerran::infra::conf
