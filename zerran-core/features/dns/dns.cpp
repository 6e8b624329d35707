#include "zerran-core/features/dns/dns.h"

#include <algorithm>

namespace zerran::features::dns {
namespace {

inline constexpr common::errors::Origin NewError{"features/dns"};

Result<std::vector<IP>> Only(Result<std::vector<IP>> all, bool v4, const std::string& domain) {
  if (!all) return all;
  std::erase_if(*all, [v4](const IP& ip) { return ip.is_v4() != v4; });
  if (all->empty()) return unexpected(NewError("empty response for ", domain));
  return all;
}

}  // namespace

Result<std::vector<IP>> Client::LookupIPv4(const std::string& domain) { return Only(LookupIP(domain), true, domain); }
Result<std::vector<IP>> Client::LookupIPv6(const std::string& domain) { return Only(LookupIP(domain), false, domain); }

}  // namespace zerran::features::dns
