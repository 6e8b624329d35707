/*
 * Reads the inbound settings from JSON and copies them into the proxy's configuration message. A
 * caller that holds only the Buildable base can still get the redirect flag through
 * FollowRedirectOf.
 */
#include "zerran-core/infra/conf/dokodemo.h"

#include "zerran-core/proxy/dokodemo/config.pb.h"

namespace zerran::infra::conf {

Result<void> Decode(const Json& j, DokodemoConfig& out) {
  return DecodeObject(j, "DokodemoConfig",
                      {Bind("address", out.host), Bind("port", out.port), Bind("network", out.network_list),
                       Bind("timeout", out.timeout), Bind("followRedirect", out.redirect),
                       Bind("userLevel", out.user_level)});
}

Result<MessagePtr> DokodemoConfig::Build() const {
  auto config = std::make_unique<::zerran::core::proxy::dokodemo::Config>();
  // Without a host the message's address stays unset, which differs from an address that was
  // written.
  if (host) *config->mutable_address() = host->Build();
  config->set_port(port);
  // Only the newer list is written; the older network_list field stays unset.
  for (auto n : cfgcommon::BuildNetworks(network_list)) {
    config->add_networks(static_cast<::zerran::core::common::net::Network>(n));
  }
  config->set_timeout(timeout);
  config->set_follow_redirect(redirect);
  config->set_user_level(user_level);
  return config;
}

std::optional<bool> FollowRedirectOf(const Buildable& settings) {
  // The pointer form of dynamic_cast gives null for another type, so nullopt means "not this kind
  // of record" and stays distinct from false.
  if (const auto* d = dynamic_cast<const DokodemoConfig*>(&settings)) return d->redirect;
  return std::nullopt;
}

}  // namespace zerran::infra::conf
