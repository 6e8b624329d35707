/*
 * Gives this package's errors their shared origin, called like a function.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::zerranstart {

inline constexpr common::errors::Origin NewError{"zerranstart"};

}  // namespace zerran::zerranstart
