/*
 * Defines the origin with which the geodata code creates its errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::geodata {

inline constexpr common::errors::Origin NewError{"infra/conf/geodata"};

}  // namespace zerran::infra::conf::geodata
