/*
 * Starts this module's errors, all carrying the origin "app/router".
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::router {

inline constexpr common::errors::Origin NewError{"app/router"};

}  // namespace zerran::app::router
