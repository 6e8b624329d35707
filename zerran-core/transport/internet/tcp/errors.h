/*
 * Holds the one origin that this transport's errors and log lines start from.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::tcp {

inline constexpr common::errors::Origin NewError{"transport/internet/tcp"};

}  // namespace zerran::transport::internet::tcp
