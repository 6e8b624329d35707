#pragma once
// The "hosts" of the DNS application: names answered from the configuration, by address or by
// another name to look up instead.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/strmatcher/matcher_group.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::dns {

// The string matcher kind of a configured matching type.
Result<common::strmatcher::Type> MatcherType(core::app::dns::DomainMatchingType type);

class StaticHosts {
 public:
  // The older host map first, then the mappings. Failures: "invalid domain address in static
  // hosts: ", "neither IP address nor proxied domain specified for domain: ", "invalid IP address
  // in static hosts: ", or the matcher's own error.
  static Result<StaticHosts> New(const core::app::dns::Config& config);

  // Nothing when no mapping holds the name. Otherwise the addresses of every mapping that matches,
  // after following a lone replacement name up to five levels, filtered by the option's families;
  // a lone domain left means "look this name up instead". An empty list means no address of the
  // families asked for.
  std::optional<std::vector<common::net::Address>> Lookup(std::string_view domain,
                                                          const features::dns::IPOption& option) const;

 private:
  std::optional<std::vector<common::net::Address>> Matching(std::string_view domain, int depth) const;

  common::strmatcher::MatcherGroup matchers_;
  std::vector<std::vector<common::net::Address>> addresses_;  // by matcher id - 1
};

}  // namespace zerran::app::dns
