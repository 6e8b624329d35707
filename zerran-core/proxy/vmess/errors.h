/*
 * Defines the error origin "proxy/vmess" for code in this namespace.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::vmess {

inline constexpr common::errors::Origin NewError{"proxy/vmess"};

}  // namespace zerran::proxy::vmess
