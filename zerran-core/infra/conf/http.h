/*
 * Holds the settings of an HTTP inbound between two steps: Decode fills the fields from JSON, and
 * Build then makes the message from them without changing them.
 */
#pragma once
// "http" inbound settings -> zerran.core.proxy.http.ServerConfig. The build never fails.
#include <cstdint>
#include <vector>

#include "zerran-core/infra/conf/account_list.h"
#include "zerran-core/infra/conf/buildable.h"

namespace zerran::infra::conf {

struct HTTPServerConfig final : Buildable {
  std::uint32_t timeout = 0;
  std::vector<PasswordAccount> accounts;
  bool transparent = false;
  std::uint32_t user_level = 0;

  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, HTTPServerConfig& out);

}  // namespace zerran::infra::conf
