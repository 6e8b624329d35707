/*
 * Gives the HTTP proxy's sources one shared origin for errors.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::http {

inline constexpr common::errors::Origin NewError{"proxy/http"};

}  // namespace zerran::proxy::http
