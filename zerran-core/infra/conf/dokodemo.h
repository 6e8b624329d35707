#pragma once
// "dokodemo-door" inbound settings -> zerran.core.proxy.dokodemo.Config. The build never fails.
// The document build also reads `redirect` into the inbound's ReceiveOriginalDestination.
#include <cstdint>
#include <optional>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace zerran::infra::conf {

struct DokodemoConfig final : Buildable {
  std::optional<cfgcommon::Address> host;
  std::uint16_t port = 0;
  std::optional<cfgcommon::NetworkList> network_list;  // absent builds as [TCP]
  std::uint32_t timeout = 0;
  bool redirect = false;  // "followRedirect"
  std::uint32_t user_level = 0;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, DokodemoConfig& out);

// The "followRedirect" of a loaded inbound record, when it is a dokodemo-door record.
std::optional<bool> FollowRedirectOf(const Buildable& settings);

}  // namespace zerran::infra::conf
