/*
 * Gives errors of the UUID code their origin, "common/uuid".
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::uuid {

inline constexpr errors::Origin NewError{"common/uuid"};

}  // namespace zerran::common::uuid
