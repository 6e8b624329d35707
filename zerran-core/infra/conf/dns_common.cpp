/*
 * Translates routing-side values into the forms the resolver configuration stores: a pattern kind
 * through a small lookup table, and an address into its raw bytes. Input that cannot be expressed
 * comes back as an error, not as a default.
 */
#include "zerran-core/infra/conf/dns_common.h"

#include <array>
#include <utility>

#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {
namespace {

namespace dns = ::zerran::core::app::dns;
namespace router = ::zerran::core::app::router;

constexpr std::array<std::pair<router::Domain::Type, dns::DomainMatchingType>, 4> kMatchingTypes{{
    {router::Domain::Full, dns::Full},
    {router::Domain::RootDomain, dns::Subdomain},
    {router::Domain::Plain, dns::Keyword},
    {router::Domain::Regex, dns::Regex},
}};

}  // namespace

Result<dns::DomainMatchingType> ToDomainMatchingType(router::Domain::Type type) {
  for (const auto& [from, to] : kMatchingTypes) {
    if (from == type) return to;
  }
  return unexpected(NewError("unknown domain type: ", static_cast<int>(type)));
}

Result<std::string> ClientIPBytes(const cfgcommon::Address& address) {
  // The family is tested before IPBytes is called, so a domain never reaches it.
  if (!address.address.Family().IsIP()) return unexpected(NewError("not an IP address:", address.address.String()));
  const auto ip = address.address.IPBytes();
  return std::string(ip.begin(), ip.end());
}

}  // namespace zerran::infra::conf
