#pragma once
// The "policy" section: per-level limits and the system statistics switches.
#include <map>
#include <optional>
#include <string>

#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::core::app::policy {
class Config;
class Policy;
}  // namespace zerran::core::app::policy

namespace zerran::infra::conf {

struct PolicyLevel {
  std::optional<std::uint32_t> handshake;
  std::optional<std::uint32_t> conn_idle;
  std::optional<std::uint32_t> uplink_only;
  std::optional<std::uint32_t> downlink_only;
  bool stats_user_uplink = false;
  bool stats_user_downlink = false;
  std::optional<std::int32_t> buffer_size;  // KiB
  core::app::policy::Policy Build() const;
};
Result<void> Decode(const Json& j, PolicyLevel& out);

struct SystemPolicyConfig {
  bool stats_inbound_uplink = false;
  bool stats_inbound_downlink = false;
  bool stats_outbound_uplink = false;
  bool stats_outbound_downlink = false;
};
Result<void> Decode(const Json& j, SystemPolicyConfig& out);

struct PolicyConfig {
  // A level given as null stays absent and builds into nothing.
  std::map<std::uint32_t, std::optional<PolicyLevel>> levels;
  std::optional<SystemPolicyConfig> system;
  core::app::policy::Config Build() const;
};
// Level keys must be decimal numbers.
Result<void> Decode(const Json& j, PolicyConfig& out);

}  // namespace zerran::infra::conf
