#pragma once
// "socks" inbound settings -> zerran.core.proxy.socks.ServerConfig. The build never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/infra/conf/account_list.h"
#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace zerran::infra::conf {

struct SocksServerConfig final : Buildable {
  std::string auth_method;  // exactly "password" asks for passwords
  std::vector<PasswordAccount> accounts;
  bool udp = false;
  std::optional<cfgcommon::Address> host;  // announced for UDP associate
  std::uint32_t timeout = 0;
  std::uint32_t user_level = 0;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, SocksServerConfig& out);

}  // namespace zerran::infra::conf
