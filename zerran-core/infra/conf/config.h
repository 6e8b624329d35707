#pragma once
// The engine's configuration document: its top-level keys, the merge of several documents and the
// build into the typed engine configuration.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/infra/conf/inbound.h"
#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/outbound.h"
#include "zerran-core/infra/conf/policy.h"
#include "zerran-core/infra/conf/router.h"
#include "zerran-core/infra/conf/sections.h"
#include "zerran-core/infra/conf/transport.h"

namespace zerran::core {
class Config;
}

namespace zerran::infra::conf {

struct StatsConfig {};
Result<void> Decode(const Json& j, StatsConfig& out);

struct Config {
  std::uint16_t port = 0;  // legacy: port of the first inbound when it has none
  std::optional<InboundDetourConfig> inbound_config;
  std::optional<OutboundDetourConfig> outbound_config;
  std::optional<std::vector<InboundDetourConfig>> inbound_detours;
  std::optional<std::vector<OutboundDetourConfig>> outbound_detours;
  std::vector<InboundDetourConfig> inbound_configs;
  std::vector<OutboundDetourConfig> outbound_configs;
  std::optional<LogConfig> log;
  std::optional<RouterConfig> routing;
  std::optional<Json> dns;
  std::optional<TransportConfig> transport;
  std::optional<PolicyConfig> policy;
  std::optional<APIConfig> api;
  std::optional<StatsConfig> stats;
  std::optional<ReverseConfig> reverse;
  std::optional<FakeDNSConfig> fake_dns;
  std::optional<BrowserForwarderConfig> browser_forwarder;
  std::optional<ObservatoryConfig> observatory;
  std::optional<ServicesConfig> services;

  // Merges a later document into this one; log lines go to standard error as "zerranctl> ...".
  void Override(Config later, std::string_view file_name);
  Result<core::Config> Build() const;
};
Result<void> Decode(const Json& j, Config& out);

// Reads a document (JSON with comments) into its record; syntax and type errors carry the line and
// column in the comment-free text.
Result<Config> DecodeJSONConfig(std::string_view text);
// DecodeJSONConfig and Build; a build failure reads "failed to parse json config".
Result<core::Config> LoadJSONConfig(std::string_view text);

}  // namespace zerran::infra::conf
