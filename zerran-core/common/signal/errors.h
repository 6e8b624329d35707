/*
 * Errors made through this NewError share one origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::signal {

inline constexpr errors::Origin NewError{"common/signal"};

}  // namespace zerran::common::signal
