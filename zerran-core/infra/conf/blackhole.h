#pragma once
// "blackhole" outbound settings -> zerran.core.proxy.blackhole.Config, with the response kinds
// read by their own loader (id key "type": "none", "http").
#include <optional>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"
#include "zerran-core/infra/conf/loader.h"

namespace zerran::infra::conf {

struct NoneResponseConfig final : Buildable {
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, NoneResponseConfig& out);

struct HTTPResponseConfig final : Buildable {
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, HTTPResponseConfig& out);

const JSONConfigLoader& BlackholeResponseLoader();

struct BlackholeConfig final : Buildable {
  std::optional<Json> response;  // absent: no response message at all

  // A response without a known "type" fails with "Config: Failed to parse Blackhole response config.".
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, BlackholeConfig& out);

}  // namespace zerran::infra::conf
