/*
 * Gives errors raised in this namespace a common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::proxyman::outbound {

inline constexpr common::errors::Origin NewError{"app/proxyman/outbound"};

}  // namespace zerran::app::proxyman::outbound
