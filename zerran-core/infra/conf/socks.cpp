/*
 * Reads the settings of a socks inbound and builds its server message. The authentication word
 * picks one of two modes, and accounts are filled in whichever mode is picked.
 */
#include "zerran-core/infra/conf/socks.h"

#include "zerran-core/proxy/socks/config.pb.h"

namespace zerran::infra::conf {

namespace socks = ::zerran::core::proxy::socks;

Result<void> Decode(const Json& j, SocksServerConfig& out) {
  return DecodeObject(j, "SocksServerConfig",
                      {Bind("auth", out.auth_method), Bind("accounts", out.accounts), Bind("udp", out.udp),
                       Bind("ip", out.host), Bind("timeout", out.timeout), Bind("userLevel", out.user_level)});
}

Result<MessagePtr> SocksServerConfig::Build() const {
  auto config = std::make_unique<socks::ServerConfig>();
  // Exact comparison: "Password" does not ask for passwords.
  config->set_auth_type(auth_method == "password" ? socks::PASSWORD : socks::NO_AUTH);
  // Runs without looking at the mode, so accounts given without "password" still reach the
  // message.
  FillAccounts(accounts, *config->mutable_accounts());
  config->set_udp_enabled(udp);
  // Without "ip" the address field stays unset rather than holding an empty address.
  if (host) *config->mutable_address() = host->Build();
  config->set_timeout(timeout);
  config->set_user_level(user_level);
  return config;
}

}  // namespace zerran::infra::conf
