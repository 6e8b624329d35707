/*
 * Gives the errors made under this namespace one shared origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::socks {

inline constexpr common::errors::Origin NewError{"proxy/socks"};

}  // namespace zerran::proxy::socks
