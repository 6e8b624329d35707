#pragma once
// "freedom" outbound settings -> zerran.core.proxy.freedom.Config.
#include <cstdint>
#include <optional>
#include <string>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

struct FreedomConfig final : Buildable {
  std::string domain_strategy;
  std::optional<std::uint32_t> timeout;
  std::string redirect;  // "host:port"; the host may be empty
  std::uint32_t user_level = 0;

  // Fails only on a bad "redirect": "invalid redirect address: ..." or "invalid redirect port: ...".
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, FreedomConfig& out);

}  // namespace zerran::infra::conf
