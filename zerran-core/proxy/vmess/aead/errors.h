/*
 * Gives errors raised in this namespace a common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::vmess::aead {

inline constexpr common::errors::Origin NewError{"proxy/vmess/aead"};

}  // namespace zerran::proxy::vmess::aead
