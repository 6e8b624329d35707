/*
 * Gives the encoding code one shared origin for its errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::vmess::encoding {

inline constexpr common::errors::Origin NewError{"proxy/vmess/encoding"};

}  // namespace zerran::proxy::vmess::encoding
