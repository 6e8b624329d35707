#pragma once
// "vmess" outbound settings -> zerran.core.proxy.vmess.outbound.Config; "vmess" inbound settings ->
// zerran.core.proxy.vmess.inbound.Config.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace zerran::infra::conf {

// The account half of a VMess user object -> zerran.core.proxy.vmess.Account.
struct VMessAccount {
  std::string id;  // the UUID is checked when the account is used, not here
  std::uint16_t alter_ids = 0;
  std::string security;
  std::string experiments;

  MessagePtr Build() const;
};
Result<void> Decode(const Json& j, VMessAccount& out);

struct VMessOutboundTarget {
  std::optional<cfgcommon::Address> address;
  std::uint16_t port = 0;
  // Each user object is read twice at build time: as a user and as its account.
  std::vector<Json> users;
};
Result<void> Decode(const Json& j, VMessOutboundTarget& out);

struct VMessOutboundConfig final : Buildable {
  std::vector<VMessOutboundTarget> receivers;  // "vnext"

  // Fails with "0 VMess receiver configured", "0 user configured for VMess outbound",
  // "address is not set in VMess outbound config" or "invalid VMess user".
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, VMessOutboundConfig& out);

// The server's users: "clients", each a user object ("id", "alterId", "email", "level", "security").
struct VMessInboundConfig final : Buildable {
  std::vector<Json> clients;

  // Fails with "0 VMess client configured" for an empty or missing list, and with
  // "invalid VMess client id: " + id for an id that is not a UUID (a server cannot accept it).
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, VMessInboundConfig& out);

}  // namespace zerran::infra::conf
