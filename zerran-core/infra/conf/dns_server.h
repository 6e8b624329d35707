#pragma once
// One entry of the "dns" section's "servers": its address as text, or an object
//   {"address", "clientIp", "port", "skipFallback", "domains", "expectIps"}.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

struct NameServerConfig {
  std::optional<cfgcommon::Address> address;
  std::optional<cfgcommon::Address> client_ip;
  std::uint16_t port = 0;
  bool skip_fallback = false;
  std::vector<std::string> domains;  // routing domain items
  std::optional<cfgcommon::StringList> expect_ips;  // routing IP items

  // Domain items and IP items are read with the geo loader of `ctx`. Failures, in the order
  // checked: "NameServer address is not specified.", "invalid domain rule: " + item,
  // "invalid IP rule: " + the list, "not an IP address:" + client IP.
  Result<core::app::dns::NameServer> Build(const common::Context& ctx) const;
};

// Neither a text nor an object, or an object whose keys do not read: "failed to parse name
// server: " + the raw JSON.
Result<void> Decode(const Json& j, NameServerConfig& out);

}  // namespace zerran::infra::conf
