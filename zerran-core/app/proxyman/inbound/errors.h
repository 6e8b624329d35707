/*
 * Provides the NewError origin with which the inbound code builds its errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::proxyman::inbound {

inline constexpr common::errors::Origin NewError{"app/proxyman/inbound"};

}  // namespace zerran::app::proxyman::inbound
