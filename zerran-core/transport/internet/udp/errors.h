/*
 * Gives errors built in the UDP transport code one common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::udp {

inline constexpr common::errors::Origin NewError{"transport/internet/udp"};

}  // namespace zerran::transport::internet::udp
