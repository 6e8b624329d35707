/*
 * Gives errors made in this package their "common/net" origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::net {

inline constexpr errors::Origin NewError{"common/net"};

}  // namespace zerran::common::net
