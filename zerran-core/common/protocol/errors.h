/*
 * Gives this namespace its error origin, called to build errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::protocol {

inline constexpr errors::Origin NewError{"common/protocol"};

}  // namespace zerran::common::protocol
