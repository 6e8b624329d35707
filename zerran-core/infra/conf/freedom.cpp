/*
 * Reads the outbound settings and builds the proxy's configuration message. Decode stores the
 * strategy and redirect as plain text; Build looks up the strategy word and splits the redirect,
 * so a malformed redirect shows up when building, not when decoding.
 */
#include "zerran-core/infra/conf/freedom.h"

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/net/system.h"
#include "zerran-core/infra/conf/words.h"
#include "zerran-core/proxy/freedom/config.pb.h"

namespace zerran::infra::conf {

namespace freedom = ::zerran::core::proxy::freedom;

Result<void> Decode(const Json& j, FreedomConfig& out) {
  return DecodeObject(j, "FreedomConfig",
                      {Bind("domainStrategy", out.domain_strategy), Bind("timeout", out.timeout),
                       Bind("redirect", out.redirect), Bind("userLevel", out.user_level)});
}

Result<MessagePtr> FreedomConfig::Build() const {
  using DS = freedom::Config;
  auto config = std::make_unique<freedom::Config>();
  // The last argument is the value for a word the table lacks, so a misspelt strategy builds as
  // AS_IS without an error.
  config->set_domain_strategy(WordValue<DS::DomainStrategy>(
      {
          {"useip", DS::USE_IP},       {"use-ip", DS::USE_IP},        {"use_ip", DS::USE_IP},
          {"useip4", DS::USE_IP4},     {"useipv4", DS::USE_IP4},      {"use-ip4", DS::USE_IP4},
          {"use_ip4", DS::USE_IP4},    {"use-ipv4", DS::USE_IP4},     {"use_ipv4", DS::USE_IP4},
          {"use-ip-v4", DS::USE_IP4},  {"use_ip_v4", DS::USE_IP4},    {"useip6", DS::USE_IP6},
          {"useipv6", DS::USE_IP6},    {"use-ip6", DS::USE_IP6},      {"use_ip6", DS::USE_IP6},
          {"use-ipv6", DS::USE_IP6},   {"use_ipv6", DS::USE_IP6},     {"use-ip-v6", DS::USE_IP6},
          {"use_ip_v6", DS::USE_IP6},
      },
      domain_strategy, DS::AS_IS));
  // An absent timeout leaves the message's own default in place.
  if (timeout) config->set_timeout(*timeout);
  config->set_user_level(user_level);

  if (!redirect.empty()) {
    auto hp = common::net::SplitHostPort(redirect);
    if (!hp) return unexpected(NewError("invalid redirect address: ", redirect, ": ", hp.error().Message()));
    auto port = common::net::PortFromString(hp->port);
    if (!port) return unexpected(NewError("invalid redirect port: ", redirect, ": ", port.error().Message()));
    // Reached only once both parts have parsed. The mutable call creates the submessage, so
    // without a redirect no override is present at all.
    auto* server = config->mutable_destination_override()->mutable_server();
    server->set_port(*port);
    // ":8080" has an empty host, so only the port is overridden and the address stays unset.
    if (!hp->host.empty()) *server->mutable_address() = common::net::NewIPOrDomain(common::net::ParseAddress(hp->host));
  }
  return config;
}

}  // namespace zerran::infra::conf
