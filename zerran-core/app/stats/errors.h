/*
 * Supplies the error maker for the statistics code, tagged "app/stats".
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::stats {

inline constexpr common::errors::Origin NewError{"app/stats"};

}  // namespace zerran::app::stats
