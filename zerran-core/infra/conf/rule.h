#pragma once
// One routing rule object of the "routing" section, built into a typed RoutingRule.
#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

// Failures: "invalid router rule" (not decodable), "unknown router rule type: " + type (only
// "field" is known, in any case), and "invalid field rule" around everything after that: the
// target ("neither outboundTag nor balancerTag is specified in routing rule"), "failed to parse
// domain rule: " + item, and the IP item errors of ip_list.h.
Result<core::app::router::RoutingRule> ParseRule(const common::Context& ctx, const Json& raw);

}  // namespace zerran::infra::conf
