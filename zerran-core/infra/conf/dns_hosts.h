#pragma once
// The "hosts" of the "dns" section: domain pattern -> one address, or a list of addresses.
#include <map>
#include <string>
#include <vector>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

// What a pattern maps to: the addresses as written (one, or a list of any length).
struct HostAddress {
  std::vector<common::net::Address> addresses;
  bool is_list = false;
};
// A text, or a list of texts; anything else fails with "invalid address".
Result<void> Decode(const Json& j, HostAddress& out);

// Keys in byte order, each giving mappings by its prefix:
//   "domain:", "regexp:", "keyword:", "full:", "dotless:"   one pattern (routing grammar)
//   "geosite:list"        every domain of that list of geosite.dat
//   "ext:file:list"       every domain of that list of another file of the asset folder
//   anything else         the whole key as a full name
// Lists are read with the geo loader of `ctx`.
Result<std::vector<core::app::dns::Config::HostMapping>> BuildHostMappings(
    const common::Context& ctx, const std::map<std::string, HostAddress>& hosts);

}  // namespace zerran::infra::conf
