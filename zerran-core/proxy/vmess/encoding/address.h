#pragma once
#include "zerran-core/common/protocol/address.h"

namespace zerran::proxy::vmess::encoding {

// The address codec of the request header: 1 IPv4, 2 domain, 3 IPv6, port first.
const common::protocol::AddressSerializer& VMessAddressParser();

}  // namespace zerran::proxy::vmess::encoding
