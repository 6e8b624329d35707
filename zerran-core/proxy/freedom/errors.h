/*
 * Gives the direct outbound's sources one shared origin for errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::freedom {

inline constexpr common::errors::Origin NewError{"proxy/freedom"};

}  // namespace zerran::proxy::freedom
