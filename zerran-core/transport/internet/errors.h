/*
 * Defines the origin that this namespace's code calls to build errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet {

inline constexpr common::errors::Origin NewError{"transport/internet"};

}  // namespace zerran::transport::internet
