/*
 * Gives errors made in this namespace a shared origin, common/crypto.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::crypto {

inline constexpr errors::Origin NewError{"common/crypto"};

}  // namespace zerran::common::crypto
