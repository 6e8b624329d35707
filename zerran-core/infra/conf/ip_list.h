#pragma once
// The IP item grammar of routing rules (and of the DNS section's expected IPs):
//   "geoip:code", "geoip:!code"             a list of geoip.dat (the "!" inverts the match)
//   "ext:file:code", "ext-ip:file:[!]code"  a list of another file of the asset folder
//   an address or CIDR ("10.0.0.0/8")       a custom range
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf {

// "a.b.c.d[/mask]" or "ipv6[/mask]" -> {address bytes (4 or 16), mask}; the mask defaults to the
// full length and the address bits past it are kept as written.
Result<core::app::router::CIDR> ParseIP(std::string_view item);

// One GeoIP per named list in order, then one with an empty code holding all custom ranges.
Result<google::protobuf::RepeatedPtrField<core::app::router::GeoIP>> ToCidrList(const common::Context& ctx,
                                                                               const std::vector<std::string>& items);

}  // namespace zerran::infra::conf
