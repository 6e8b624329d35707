/*
 * Defines the error origin "proxy/vmess/inbound" for code in this namespace.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::vmess::inbound {

inline constexpr common::errors::Origin NewError{"proxy/vmess/inbound"};

}  // namespace zerran::proxy::vmess::inbound
