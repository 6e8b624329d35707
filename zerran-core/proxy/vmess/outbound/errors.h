/*
 * Gives this package's errors and log lines their common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::vmess::outbound {

inline constexpr common::errors::Origin NewError{"proxy/vmess/outbound"};

}  // namespace zerran::proxy::vmess::outbound
