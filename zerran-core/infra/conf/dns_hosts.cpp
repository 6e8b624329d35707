/*
 * Turns the host table into a flat list of mappings in two halves: the key is expanded into
 * routing patterns, and the value into one target that is copied under each of those patterns.
 * Decode fills the addresses beforehand; BuildHostMappings then walks the keys and stops at the
 * first failure, so no partial list is returned. One key can give several mappings, or none when
 * its domain list is empty.
 */
#include "zerran-core/infra/conf/dns_hosts.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "zerran-core/infra/conf/dns_common.h"
#include "zerran-core/infra/conf/domain_list.h"
#include "zerran-core/infra/conf/geodata/environment.h"

namespace zerran::infra::conf {
namespace {

namespace dns = ::zerran::core::app::dns;
using Mapping = dns::Config::HostMapping;
using geodata::DomainList;

// The prefixes whose single pattern the routing grammar already reads, with the same failure texts.
constexpr std::string_view kRoutingPrefixes[] = {"domain:", "regexp:", "keyword:", "full:", "dotless:"};

Result<DomainList> GeoSite(const common::Context& ctx, std::string_view key) {
  // The 8 is the length of "geosite:", which Patterns has already matched, so "geosite:cn" leaves
  // "cn".
  const std::string_view list = key.substr(8);
  if (list.empty()) return unexpected(NewError("empty geosite rule: ", key));
  auto domains = geodata::GetGeoLoader(ctx)->LoadGeoSite(list);
  if (!domains) return unexpected(NewError("failed to load geosite: ", list).Base(std::move(domains.error())));
  return domains;
}

Result<DomainList> External(const common::Context& ctx, std::string_view key) {
  const std::string_view rest = key.substr(4);
  const auto colon = rest.find(':');
  // Exactly one colon must remain after "ext:". "ext:my.dat:cn" splits into "my.dat" and "cn",
  // while "ext:my.dat" and "ext:a:b:c" fail.
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
    return unexpected(NewError("invalid external resource: ", key));
  }
  const std::string_view file = rest.substr(0, colon);
  const std::string_view list = rest.substr(colon + 1);
  auto domains = geodata::GetGeoLoader(ctx)->LoadGeoSiteWithAttr(file, list);
  if (!domains) {
    return unexpected(NewError("failed to load domain list: ", list, " from ", file).Base(std::move(domains.error())));
  }
  return domains;
}

// The routing patterns a key stands for.
Result<DomainList> Patterns(const common::Context& ctx, std::string_view key) {
  if (key.starts_with("geosite:")) return GeoSite(ctx, key);
  if (key.starts_with("ext:")) return External(ctx, key);
  // Only keys with these prefixes go to ParseDomainRule. A bare key must not, because there it
  // would become a keyword pattern instead of a full name.
  for (std::string_view prefix : kRoutingPrefixes) {
    if (key.starts_with(prefix)) return ParseDomainRule(ctx, key);
  }
  DomainList whole;
  auto* d = whole.Add();
  d->set_type(core::app::router::Domain::Full);
  d->set_value(std::string(key));
  return whole;
}

// The target part of every mapping of one key. A domain anywhere in a list wins over the IPs:
// the name is then looked up as that domain.
Mapping Target(const HostAddress& value) {
  Mapping m;
  for (const auto& a : value.addresses) {
    if (a.Family().IsDomain()) {
      // Drops the IPs gathered so far: a list of IP, domain, IP yields the domain alone, and a
      // second domain is never looked at.
      m.clear_ip();
      m.set_proxied_domain(a.Domain());
      return m;
    }
    const auto ip = a.IPBytes();
    m.add_ip(std::string(ip.begin(), ip.end()));
  }
  return m;
}

}  // namespace

Result<void> Decode(const Json& j, HostAddress& out) {
  const auto is_text = [](const Json& v) { return v.is_string(); };
  if (j.is_string()) {
    out = HostAddress{{common::net::ParseAddress(j.get_ref<const std::string&>())}, false};
    return {};
  }
  // all_of holds for an empty array, so [] is accepted as a list, and its mappings carry neither
  // an IP nor a domain.
  if (j.is_array() && std::all_of(j.begin(), j.end(), is_text)) {
    HostAddress read{{}, true};
    for (const auto& v : j) read.addresses.push_back(common::net::ParseAddress(v.get_ref<const std::string&>()));
    out = std::move(read);
    return {};
  }
  return unexpected(NewError("invalid address"));
}

Result<std::vector<Mapping>> BuildHostMappings(const common::Context& ctx, const std::map<std::string, HostAddress>& hosts) {
  std::vector<Mapping> out;
  for (const auto& [key, value] : hosts) {  // std::map: keys in byte order
    auto patterns = Patterns(ctx, key);
    if (!patterns) return unexpected(std::move(patterns.error()));
    // Built once per key, since the target does not depend on the pattern; each pattern then gets
    // its own copy.
    const Mapping target = Target(value);
    for (const auto& p : *patterns) {
      auto type = ToDomainMatchingType(p.type());
      if (!type) return unexpected(std::move(type.error()));
      Mapping m = target;
      m.set_type(*type);
      m.set_domain(p.value());
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace zerran::infra::conf
