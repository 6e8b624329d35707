#pragma once
// The domain item grammar of routing rules (and of the DNS section's name servers):
//   "geosite:list[@attr...]"            the domains of a list of geosite.dat
//   "ext:file:list[@attr...]"           the same from another file of the asset folder
//   "ext-domain:file:list[@attr...]"
//   "regexp:", "domain:", "full:", "keyword:" + pattern   one domain of that kind
//   "dotless:" [+ text without a dot]   names without a dot (containing the text)
//   anything else                       a keyword (substring) pattern
#include <string_view>

#include "zerran-core/common/context/context.h"
#include "zerran-core/infra/conf/geodata/loader.h"

namespace zerran::infra::conf {

// Lists are read with the geo loader of the context's loading environment.
Result<geodata::DomainList> ParseDomainRule(const common::Context& ctx, std::string_view item);

}  // namespace zerran::infra::conf
