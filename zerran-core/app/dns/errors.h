/*
 * Gives errors raised in this namespace their common origin, app/dns.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::dns {

inline constexpr common::errors::Origin NewError{"app/dns"};

}  // namespace zerran::app::dns
