/*
 * Keeps an inbound's settings between Decode, which fills the structs from JSON, and Build, which
 * checks them and makes the protobuf messages. Optional members tell "not given" from a given
 * value, and Build branches on that: without listen_on, for example, port_range is mandatory.
 */
#pragma once
// One inbound object of the document and its build into an inbound handler configuration.
#include <optional>
#include <string>

#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/transport.h"

namespace zerran::core {
// Declared, not included: that is enough to name it in Build's return type, but code that calls
// Build needs the full protobuf header.
class InboundHandlerConfig;
}
namespace zerran::core::app::proxyman {
class SniffingConfig;
}

namespace zerran::infra::conf {

struct SniffingConfig {
  bool enabled = false;
  std::optional<cfgcommon::StringList> dest_override;
  bool metadata_only = false;
  Result<core::app::proxyman::SniffingConfig> Build() const;
};
Result<void> Decode(const Json& j, SniffingConfig& out);

struct AllocationConfig {
  std::string strategy;
  std::optional<std::uint32_t> concurrency;
  std::optional<std::uint32_t> refresh;
};
Result<void> Decode(const Json& j, AllocationConfig& out);

struct InboundDetourConfig {
  std::string protocol;
  std::optional<cfgcommon::PortRange> port_range;
  std::optional<cfgcommon::Address> listen_on;
  std::optional<Json> settings;
  std::string tag;
  std::optional<AllocationConfig> allocation;
  std::optional<StreamConfig> stream_setting;
  std::optional<cfgcommon::StringList> domain_override;
  std::optional<SniffingConfig> sniffing;

  Result<core::InboundHandlerConfig> Build() const;
};
Result<void> Decode(const Json& j, InboundDetourConfig& out);

}  // namespace zerran::infra::conf
