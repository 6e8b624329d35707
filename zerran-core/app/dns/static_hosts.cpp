/*
 * Answers names from configured host mappings. New compiles each mapping into a matcher and stores
 * its addresses, or its replacement name, in a table indexed by the matcher's id. Lookup collects
 * the entries of the matchers that hit, follows a lone replacement name through the same table,
 * and finally drops addresses of families not asked for. The matcher group and the address table
 * must grow together, since the ids are the only link between them.
 */
#include "zerran-core/app/dns/static_hosts.h"

#include "zerran-core/app/dns/errors.h"
#include "zerran-core/common/log/log.h"

namespace zerran::app::dns {
namespace {

namespace pb = ::zerran::core::app::dns;
namespace strmatcher = common::strmatcher;

// Ends chains that loop: with a -> b and b -> a, a lookup of a stops at depth 5 and returns the
// name a.
constexpr int kMaxReplacementDepth = 5;

// Writes two digits per byte, high half first, so the bytes 10 and 255 become "0aff". The unsigned
// loop variable keeps bytes above 127 from giving a negative index.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace

Result<strmatcher::Type> MatcherType(pb::DomainMatchingType type) {
  switch (type) {
    case pb::Full: return strmatcher::Type::Full;
    case pb::Subdomain: return strmatcher::Type::Domain;
    case pb::Keyword: return strmatcher::Type::Substr;
    case pb::Regex: return strmatcher::Type::Regex;
    // A protobuf enum field can hold a number with no named value, and that ends in the error
    // below.
    default: break;
  }
  return unexpected(NewError("unknown mapping type"));
}

Result<StaticHosts> StaticHosts::New(const pb::Config& config) {
  StaticHosts hosts;
  // Registers one matcher and files its addresses under the returned id. Ids count from 1, so id 3
  // needs a table of at least three entries and uses index 2.
  auto add = [&hosts](strmatcher::Type type, const std::string& domain,
                      std::vector<common::net::Address> addresses) -> Result<void> {
    auto matcher = strmatcher::New(type, domain);
    if (!matcher) return unexpected(NewError("failed to create domain matcher").Base(std::move(matcher.error())));
    const auto id = hosts.matchers_.Add(std::move(*matcher));
    if (hosts.addresses_.size() < id) hosts.addresses_.resize(id);
    hosts.addresses_[id - 1] = std::move(addresses);
    return {};
  };
  if (!config.hosts().empty()) {
    NewError("simple host mapping is deprecated, use static_hosts instead").AtWarning().WriteToLog();
  }
  for (const auto& [name, target] : config.hosts()) {
    if (target.has_domain()) return unexpected(NewError("invalid domain address in static hosts: ", target.domain()));
    const std::string& ip = target.ip();
    auto r = add(strmatcher::Type::Full, name,
                 {common::net::IPAddress(std::span(reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size()))});
    if (!r) return unexpected(std::move(r.error()));
  }
  for (const auto& mapping : config.static_hosts()) {
    auto type = MatcherType(mapping.type());
    if (!type) return unexpected(std::move(type.error()));
    std::vector<common::net::Address> addresses;
    if (!mapping.proxied_domain().empty()) {
      addresses.push_back(common::net::DomainAddress(mapping.proxied_domain()));
    } else if (mapping.ip().empty()) {
      return unexpected(NewError("neither IP address nor proxied domain specified for domain: ", mapping.domain()));
    }
    for (const auto& ip : mapping.ip()) {
      // A replacement name takes precedence: the mapping's addresses are then neither stored nor
      // checked.
      if (!mapping.proxied_domain().empty()) break;
      if (ip.size() != 4 && ip.size() != 16) {
        return unexpected(NewError("invalid IP address in static hosts: ", Hex(ip)));
      }
      addresses.push_back(common::net::IPAddress(std::span(reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size())));
    }
    auto r = add(*type, mapping.domain(), std::move(addresses));
    if (!r) return unexpected(std::move(r.error()));
  }
  return hosts;
}

// Joins the entries of all matchers that hit, so a name covered by both a full and a subdomain
// mapping gets the addresses of both. Nothing is returned only when no matcher hits.
std::optional<std::vector<common::net::Address>> StaticHosts::Matching(std::string_view domain, int depth) const {
  const auto ids = matchers_.Match(domain);
  if (ids.empty()) return std::nullopt;
  std::vector<common::net::Address> out;
  for (const auto id : ids) {
    const auto& a = addresses_[id - 1];
    out.insert(out.end(), a.begin(), a.end());
  }
  // Only a single domain is followed; a domain mixed with other entries is returned as it stands.
  if (out.size() == 1 && out.front().Family().IsDomain() && depth < kMaxReplacementDepth) {
    const std::string& next = out.front().Domain();
    NewError("found replaced domain: ", domain, " -> ", next, ". Try to unwrap it").AtDebug().WriteToLog();
    // If the replacement name has no mapping of its own, the result is that name, left for the
    // caller to look up.
    if (auto deeper = Matching(next, depth + 1)) return deeper;
  }
  return out;
}

std::optional<std::vector<common::net::Address>> StaticHosts::Lookup(std::string_view domain,
                                                                     const features::dns::IPOption& option) const {
  auto found = Matching(domain, 0);
  if (!found) return std::nullopt;
  // Domains pass the filter, as their families are not known yet. The optional stays set even if
  // the list becomes empty, which keeps "mapped, but not in this family" apart from "not mapped".
  std::erase_if(*found, [&option](const common::net::Address& a) {
    if (a.Family().IsIPv4()) return !option.IPv4Enable;
    if (a.Family().IsIPv6()) return !option.IPv6Enable;
    return false;
  });
  return found;
}

}  // namespace zerran::app::dns
