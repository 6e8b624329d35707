/*
 * Reads the JSON settings of an HTTP inbound into HTTPServerConfig and copies them into the
 * protobuf server configuration, with FillAccounts writing the accounts into the message's own
 * container. Build uses whatever the fields hold, so Decode comes first.
 */
#include "zerran-core/infra/conf/http.h"

#include "zerran-core/proxy/http/config.pb.h"

namespace zerran::infra::conf {

Result<void> Decode(const Json& j, HTTPServerConfig& out) {
  return DecodeObject(j, "HTTPServerConfig",
                      {Bind("timeout", out.timeout), Bind("accounts", out.accounts),
                       Bind("allowTransparent", out.transparent), Bind("userLevel", out.user_level)});
}

Result<MessagePtr> HTTPServerConfig::Build() const {
  auto config = std::make_unique<::zerran::core::proxy::http::ServerConfig>();
  config->set_timeout(timeout);
  FillAccounts(accounts, *config->mutable_accounts());
  config->set_allow_transparent(transparent);
  config->set_user_level(user_level);
  return config;
}

}  // namespace zerran::infra::conf
