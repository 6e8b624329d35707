#pragma once
// The "dns" section, built into zerran.core.app.dns.Config.
#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

// Reads the section and builds it; the geo loader comes from "zerran.conf.geoloader".
Result<MessagePtr> BuildDNSConfig(const Json& dns);

}  // namespace zerran::infra::conf
