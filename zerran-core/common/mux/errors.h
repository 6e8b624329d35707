/*
 * Gives the errors made in this namespace their shared origin, "common/mux".
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::mux {

inline constexpr errors::Origin NewError{"common/mux"};

}  // namespace zerran::common::mux
