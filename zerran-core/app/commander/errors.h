/*
 * Gives this package's errors their common origin, "app/commander".
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::commander {

inline constexpr common::errors::Origin NewError{"app/commander"};

}  // namespace zerran::app::commander
