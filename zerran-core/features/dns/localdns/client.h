#pragma once
// The engine's resolver when the configuration names no name servers: the system resolver.
#include "zerran-core/features/dns/dns.h"

namespace zerran::features::dns::localdns {

class Client final : public PassiveFeature<dns::Client> {
 public:
  Result<std::vector<IP>> LookupIP(const std::string& domain) override;
};

}  // namespace zerran::features::dns::localdns
