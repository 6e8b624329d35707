#pragma once
// Pieces shared by the name server entries and the host mappings of the "dns" section.
#include <string>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace zerran::infra::conf {

// Routing pattern kinds to resolver matching kinds: Full -> Full, RootDomain -> Subdomain,
// Plain -> Keyword, Regex -> Regex. A kind outside these (a damaged data file) fails with
// "unknown domain type: " + value.
Result<core::app::dns::DomainMatchingType> ToDomainMatchingType(core::app::router::Domain::Type type);

// The address bytes of a client IP; a domain fails with "not an IP address:" + the domain.
Result<std::string> ClientIPBytes(const cfgcommon::Address& address);

}  // namespace zerran::infra::conf
